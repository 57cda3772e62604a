# Writes the manual page OUTPUT with `CLI --manual-page`.
execute_process(COMMAND "${CLI}" --manual-page OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE failed)
if(failed)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "${CLI} --manual-page failed: ${failed}")
endif()
