# The kpf commands the README and docs/ show with their output (console blocks, "$ kpf ..."
# lines) print that output today, run from the source tree. Commands that write files or take a
# pipe are left to the other tests.
#   cmake -DKPF=... -DSOURCE_DIR=... -DPICTURES=ON|OFF -P ReadmeExamples.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB pages ${SOURCE_DIR}/docs/*.md)
list(PREPEND pages ${SOURCE_DIR}/README.md)
set(checked 0)
set(failed FALSE)
foreach(page IN LISTS pages)
    file(READ ${page} text)
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${page})
    # Lists below are split at semicolons: the page's own are kept out of the way.
    string(REPLACE ";" "<semicolon>" text "${text}")
    string(REGEX MATCHALL "```console\n[^`]*```" blocks "${text}")
    foreach(block IN LISTS blocks)
        string(REGEX REPLACE "^```console\n(.*)```$" "\\1" block "${block}")
        # Each command with the lines up to the next prompt.
        string(REGEX MATCHALL "\\$ [^\n]*\n[^$]*" commands "${block}")
        foreach(entry IN LISTS commands)
            string(REGEX REPLACE "^\\$ ([^\n]*)\n.*" "\\1" command "${entry}")
            string(REGEX REPLACE "^\\$ [^\n]*\n" "" expected "${entry}")
            string(REPLACE "<semicolon>" ";" expected "${expected}")
            if(NOT command MATCHES "^kpf " OR command MATCHES "[|>&]| -o ")
                continue()
            endif()
            # A kpf built without the picture codecs says so for every picture.
            if(NOT PICTURES AND command MATCHES "^kpf image ")
                continue()
            endif()
            separate_arguments(arguments UNIX_COMMAND "${command}")
            list(POP_FRONT arguments)
            execute_process(COMMAND ${KPF} ${arguments} WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
            if(NOT "${out}${err}" STREQUAL "${expected}")
                message(SEND_ERROR
                    "${shown}: \"${command}\" prints\n${out}${err}\nnot\n${expected}")
                set(failed TRUE)
            endif()
            math(EXPR checked "${checked} + 1")
        endforeach()
    endforeach()
endforeach()
if(checked EQUAL 0)
    message(FATAL_ERROR "no kpf command with its output found in the README or docs/")
endif()
if(failed)
    message(FATAL_ERROR "the kpf examples of the README or docs/ are out of date")
endif()
