# kpf under ever larger limits of address space, from the least it starts in: wherever memory
# runs out, it reports it and exits with 1 (or succeeds), and never aborts.
#   cmake -DKPF=... -DWORK=... -DCOMMANDS=args|args... -P MemoryExhaustion.cmake
cmake_minimum_required(VERSION 3.25)

function(run_limited megabytes arguments result_var output_var)
    execute_process(COMMAND sh -c "ulimit -v ${megabytes}000 && exec \"$0\" \"$@\"" ${KPF}
            ${arguments}
        WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
    set(${result_var} "${result}" PARENT_SCOPE)
    set(${output_var} "${err}" PARENT_SCOPE)
endfunction()

set(start 4)
while(TRUE)
    run_limited(${start} --version result err)
    if(result EQUAL 0)
        break()
    endif()
    math(EXPR start "${start} + 2")
    if(start GREATER 200)
        message(FATAL_ERROR "kpf --version does not run in 200 MB")
    endif()
endwhile()

# A little above that, so that what the loader maps for a longer command line still fits.
math(EXPR start "${start} + 2")
string(REPLACE "|" ";" commands "${COMMANDS}")
math(EXPR stop "${start} + 40")
foreach(command IN LISTS commands)
    separate_arguments(arguments UNIX_COMMAND "${command}")
    foreach(megabytes RANGE ${start} ${stop} 2)
        run_limited(${megabytes} "${arguments}" result err)
        if(NOT result MATCHES "^[01]$")
            message(FATAL_ERROR "kpf ${command} in ${megabytes} MB: ${result}\n${err}")
        endif()
    endforeach()
endforeach()
