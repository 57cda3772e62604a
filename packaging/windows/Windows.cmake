# The Windows programs: kelvra.exe as a window program with its icon,
# kelvra-cli.exe as a console program, both with a version resource; each
# links Qt and the runtimes statically and runs alone. tools/windows builds
# them with the kit in ../shared/windows and packs the zip and the installer.

enable_language(RC)

function(kelvra_windows_resources target description icon)
    set(KELVRA_RC_NAME ${target})
    set(KELVRA_RC_DESCRIPTION "${description}")
    if(icon)
        set(KELVRA_RC_ICON "IDI_ICON1 ICON \"${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows/kelvra.ico\"")
    else()
        set(KELVRA_RC_ICON "")
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows/kelvra.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()

set_target_properties(kelvra PROPERTIES WIN32_EXECUTABLE ON)
kelvra_windows_resources(kelvra "Kelvra: battery controller service tool" ON)
kelvra_windows_resources(kelvra-cli "Kelvra: battery controller tool for terminals" OFF)

install(TARGETS kelvra kelvra-cli RUNTIME DESTINATION .)
