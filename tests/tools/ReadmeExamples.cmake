# The kpf commands the README shows with their output (console blocks, "$ kpf ..." lines) print
# that output today, run from the source tree. Commands that write files or take a pipe are
# left to the other tests.
#   cmake -DKPF=... -DSOURCE_DIR=... -P ReadmeExamples.cmake
cmake_minimum_required(VERSION 3.25)

file(READ ${SOURCE_DIR}/README.md readme)
# Lists below are split at semicolons: the README's own are kept out of the way.
string(REPLACE ";" "<semicolon>" readme "${readme}")
string(REGEX MATCHALL "```console\n[^`]*```" blocks "${readme}")
set(checked 0)
set(failed FALSE)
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
        separate_arguments(arguments UNIX_COMMAND "${command}")
        list(POP_FRONT arguments)
        execute_process(COMMAND ${KPF} ${arguments} WORKING_DIRECTORY ${SOURCE_DIR}
            OUTPUT_VARIABLE out ERROR_VARIABLE err)
        if(NOT "${out}${err}" STREQUAL "${expected}")
            message(SEND_ERROR "README: \"${command}\" prints\n${out}${err}\nnot\n${expected}")
            set(failed TRUE)
        endif()
        math(EXPR checked "${checked} + 1")
    endforeach()
endforeach()
if(checked EQUAL 0)
    message(FATAL_ERROR "no kpf command with its output found in the README")
endif()
if(failed)
    message(FATAL_ERROR "the README's kpf examples are out of date")
endif()
