# Writes the manual page OUTPUT with `CLI --manual`.
execute_process(COMMAND "${CLI}" --manual OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE failed)
if(failed)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "${CLI} --manual failed: ${failed}")
endif()
