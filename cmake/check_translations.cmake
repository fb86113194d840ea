# Fails when the English translation does not cover the sources: lupdate reads src/ into a copy of
# translations/groundstation_en.ts, which must then hold no unfinished entry (a text new in the code, or one
# never translated), no vanished or obsolete one (a text the code no longer has) and no empty translation.
# lupdate's own warnings (a tr() it cannot read) fail it too: such a text would never be translated.
# Usage: cmake -DLUPDATE=... "-DLUPDATE_OPTIONS=..." -DSOURCE_DIR=... -DTS_FILE=... -DWORK_DIR=...
#        -P check_translations.cmake
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
get_filename_component(name "${TS_FILE}" NAME)
set(copy "${WORK_DIR}/${name}")
configure_file("${TS_FILE}" "${copy}" COPYONLY)

execute_process(COMMAND "${LUPDATE}" ${LUPDATE_OPTIONS} "${SOURCE_DIR}" -ts "${copy}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "lupdate failed (${status}):\n${output}${errors}")
endif()
string(STRIP "${output}${errors}" said)
if(said)
    message(FATAL_ERROR "lupdate warned; fix the sources so that it reads every text:\n${said}")
endif()

file(READ "${copy}" ts)
# A ";" would split the entries of a CMake list.
string(REPLACE ";" "@semicolon@" ts "${ts}")
if(NOT ts MATCHES "sourcelanguage=\"zh_CN\"")
    message(FATAL_ERROR "${TS_FILE} does not name zh_CN as its source language")
endif()
set(problems "")
# One <message> at a time: its source text and what its translation element says.
string(REGEX MATCHALL "<message[^>]*>([^<]|<[^/]|</[^m])*</message>" messages "${ts}")
list(LENGTH messages count)
foreach(entry IN LISTS messages)
    string(REGEX MATCH "<source>([^<]*)</source>" _ "${entry}")
    set(source "${CMAKE_MATCH_1}")
    if(entry MATCHES "<translation type=\"(unfinished|vanished|obsolete)\"")
        list(APPEND problems "${CMAKE_MATCH_1}: ${source}")
    elseif(entry MATCHES "<translation>[ \t\r\n]*</translation>" OR entry MATCHES "<translation/>")
        list(APPEND problems "empty: ${source}")
    endif()
endforeach()
if(count EQUAL 0)
    message(FATAL_ERROR "no message found in ${TS_FILE}")
endif()
if(problems)
    list(JOIN problems "\n  " lines)
    string(REPLACE "@semicolon@" ";" lines "${lines}")
    message(FATAL_ERROR "the English translation does not match the sources (run the update_translations "
        "target, then translate):\n  ${lines}")
endif()
message(STATUS "translations: ${count} texts, every one translated")
