# systemd's checker on an instance of the monitor's service from the source
# tree, with the built kelvra-cli in the place of /usr/bin/kelvra-cli (its
# manual page is not looked up: that is the package check's part).
# -DSOURCE_DIR=... -DCLI=path/to/kelvra-cli -DWORK=folder
find_program(ANALYZE systemd-analyze)
if(NOT ANALYZE)
    message(STATUS "systemd-analyze is not installed: nothing to check")
    return()
endif()
file(READ ${SOURCE_DIR}/packaging/systemd/kelvra-monitor@.service unit)
string(REPLACE "/usr/bin/kelvra-cli" "${CLI}" unit "${unit}")
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/kelvra-monitor@site.service "${unit}")
execute_process(COMMAND ${ANALYZE} verify --man=no ${WORK}/kelvra-monitor@site.service
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify: ${out}")
endif()
