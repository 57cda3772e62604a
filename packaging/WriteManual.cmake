# Writes the manual page OUTPUT with `PROGRAM --manual-page`, and beside it
# OUTPUT.gz, compressed as Debian installs manual pages (gzip -9n: best
# compression, no name or time stamp, so that a rebuild gives the same bytes).
execute_process(COMMAND "${PROGRAM}" --manual-page OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE failed)
if(failed)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "${PROGRAM} --manual-page failed: ${failed}")
endif()
execute_process(COMMAND "${GZIP}" -9n -c "${OUTPUT}" OUTPUT_FILE "${OUTPUT}.gz"
                RESULT_VARIABLE failed)
if(failed)
    file(REMOVE "${OUTPUT}.gz")
    message(FATAL_ERROR "${GZIP} could not compress ${OUTPUT}: ${failed}")
endif()
