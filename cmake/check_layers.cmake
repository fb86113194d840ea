# Fails when a file under src/core includes a widget header: the core builds and is tested without widgets,
# and the headless relay runs it without a display. Widget headers are Qt Widgets' own (any header of that
# module, by the include folder's file names) and the project's src/ui.
# Usage: cmake -DCORE_DIR=... -DWIDGET_HEADERS_DIR=... -P check_layers.cmake
cmake_minimum_required(VERSION 3.16)
file(GLOB widget_headers RELATIVE "${WIDGET_HEADERS_DIR}" "${WIDGET_HEADERS_DIR}/Q*")
file(GLOB_RECURSE core_files "${CORE_DIR}/*.h" "${CORE_DIR}/*.cpp")
set(found "")
foreach(source IN LISTS core_files)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" header "${line}")
        string(REGEX REPLACE "^QtWidgets/" "" bare "${header}")
        if(header MATCHES "^(ui/|QtWidgets/)" OR bare IN_LIST widget_headers)
            list(APPEND found "${source}: ${header}")
        endif()
    endforeach()
endforeach()
if(found)
    list(JOIN found "\n  " lines)
    message(FATAL_ERROR "widget headers included under src/core:\n  ${lines}")
endif()
list(LENGTH core_files count)
message(STATUS "layering: ${count} core files include no widget header")
