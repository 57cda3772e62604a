cmake_minimum_required(VERSION 3.16)

# The program carries its own Windows-1251 table: Qt has a codec for that code
# page only when it was built with ICU, and without it every character of a
# file and every password would turn into "?". This check fails when a source
# file of the program asks Qt (or anything else) for the code page by name.
#
# Run as: cmake -DSOURCE_DIR=<source root> -P NoSystemCodePage.cmake

set(folders app bench bootloader cli config connection display files fuzz graph link registers sim ui)
set(found "")
foreach(folder IN LISTS folders)
    file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" lines REGEX "\"([Ww][Ii][Nn][Dd][Oo][Ww][Ss]-|[Cc][Pp])1251\"|QTextCodec")
        foreach(line IN LISTS lines)
            string(STRIP "${line}" line)
            list(APPEND found "${source}: ${line}")
        endforeach()
    endforeach()
endforeach()
if(found)
    list(JOIN found "\n" text)
    message(FATAL_ERROR "The code page is asked for by name instead of taken from "
                        "registers/Windows1251.h:\n${text}")
endif()
