# Writes the version source at build time, so that the commit in
# `--version` follows the work tree; the file is rewritten only when its text
# changes, so an unchanged commit rebuilds nothing.
# Inputs: VERSION, SOURCE_DIR, INPUT, OUTPUT.
set(KELVRA_VERSION_TEXT "${VERSION}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
    execute_process(
        COMMAND "${GIT_EXECUTABLE}" describe --always --dirty --abbrev=7 --exclude=*
        WORKING_DIRECTORY "${SOURCE_DIR}"
        OUTPUT_VARIABLE commit
        OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET
        RESULT_VARIABLE failed)
    if(NOT failed AND commit)
        set(KELVRA_VERSION_TEXT "${VERSION} (git ${commit})")
    endif()
endif()
configure_file("${INPUT}" "${OUTPUT}.new" @ONLY)
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
