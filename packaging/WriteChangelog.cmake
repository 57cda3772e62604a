# Writes the Debian changelog of the package, OUTPUT (changelog.gz), from
# CHANGELOG.md (SOURCE): each "## VERSION (YYYY-MM-DD)" heading becomes an
# entry of PACKAGE signed by MAINTAINER on that day, its "- " items become
# "  * " items and their two-space continuation lines keep their place under
# them. The newest version must be VERSION, the version being built, and no
# line may be longer than 80 characters. Compressed with gzip -9n (GZIP), as
# Debian installs changelogs, so that a rebuild gives the same bytes.

# The day of the week of a date (Zeller's congruence), for the signature line.
function(day_of_week year month day out)
    if(month LESS 3)
        math(EXPR month "${month} + 12")
        math(EXPR year "${year} - 1")
    endif()
    math(EXPR k "${year} % 100")
    math(EXPR j "${year} / 100")
    math(EXPR h "(${day} + (13 * (${month} + 1)) / 5 + ${k} + ${k} / 4 + ${j} / 4 + 5 * ${j}) % 7")
    set(names Sat Sun Mon Tue Wed Thu Fri)
    list(GET names ${h} name)
    set(${out} ${name} PARENT_SCOPE)
endfunction()

set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)

file(READ "${SOURCE}" text)
# A semicolon would split CMake's list of lines: carried as a stand-in.
string(REPLACE ";" "<semicolon>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(changelog "")
set(entry "")
set(signature "")
set(first_version "")
foreach(line IN LISTS lines)
    if(line MATCHES "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
        if(entry)
            string(APPEND changelog "${entry}\n${signature}\n\n")
        endif()
        set(version ${CMAKE_MATCH_1})
        if(NOT first_version)
            set(first_version ${version})
        endif()
        set(year ${CMAKE_MATCH_2})
        math(EXPR month "${CMAKE_MATCH_3}")
        math(EXPR day "${CMAKE_MATCH_4}")
        day_of_week(${year} ${month} ${day} weekday)
        math(EXPR month_index "${month} - 1")
        list(GET months ${month_index} month_name)
        set(entry "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
        set(signature
            " -- ${MAINTAINER}  ${weekday}, ${CMAKE_MATCH_4} ${month_name} ${year} 12:00:00 +0000")
    elseif(line MATCHES "^- (.*)$" AND first_version)
        string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  ([^ ].*)$" AND first_version)
        string(APPEND entry "    ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^##" OR (first_version AND NOT line STREQUAL ""))
        message(FATAL_ERROR "${SOURCE}: a line the changelog cannot take: ${line}")
    endif()
endforeach()
if(NOT entry)
    message(FATAL_ERROR "${SOURCE}: no version heading \"## VERSION (YYYY-MM-DD)\"")
endif()
if(NOT first_version STREQUAL VERSION)
    message(FATAL_ERROR "${SOURCE}: the newest version is ${first_version}, the build's ${VERSION}")
endif()
string(APPEND changelog "${entry}\n${signature}\n")
string(REPLACE "<semicolon>" ";" changelog "${changelog}")

string(REPLACE "\n" ";" written "${changelog}")
foreach(line IN LISTS written)
    string(LENGTH "${line}" length)
    if(length GREATER 80)
        message(FATAL_ERROR "${SOURCE}: longer than 80 characters in the changelog: ${line}")
    endif()
endforeach()

get_filename_component(plain "${OUTPUT}" NAME_WLE)
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(WRITE "${folder}/${plain}" "${changelog}")
execute_process(COMMAND "${GZIP}" -9n -c "${folder}/${plain}" OUTPUT_FILE "${OUTPUT}"
                RESULT_VARIABLE failed)
if(failed)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "${GZIP} could not compress the changelog: ${failed}")
endif()
