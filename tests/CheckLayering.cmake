# Fails when a file includes a header of a layer it may not reach, and prints the include graph
# by folder. Two sets of layers:
#  - the library's, lowest first: platform, stages, colour, profiles, engine, api (include/, the
#    public header, is below them all); each includes only the ones below it;
#  - kpf's, under tools/kpf, which form a graph rather than a line: each folder below lists the
#    folders it may include (main.cpp, above them all, may include any).
#   cmake -DROOT=<source folder> -P CheckLayering.cmake
cmake_minimum_required(VERSION 3.25)
set(layers platform stages colour profiles engine api)
set(kpf_layers base session format plot picture printer icc commands iccapi)
set(kpf_base_reaches)
set(kpf_session_reaches base)
set(kpf_format_reaches session base)
set(kpf_plot_reaches format session base)
set(kpf_picture_reaches session base)
set(kpf_printer_reaches format session base)
set(kpf_icc_reaches printer format session base)
set(kpf_commands_reaches icc printer picture plot format session base)
set(kpf_iccapi_reaches icc picture printer format session base)
if(NOT ROOT)
    message(FATAL_ERROR "ROOT: the folder that holds the layers")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(violations 0)
set(edges)
# check_folder(FOLDER LAYER KNOWN ALLOWED): every "layer/..." include of FOLDER's files whose
# layer is in KNOWN must be in ALLOWED.
function(check_folder folder layer known allowed)
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${folder}/*.h" "${folder}/*.cpp"
        "${folder}/*.inc")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*" "\\1" target
                "${line}")
            if(NOT target IN_LIST known OR target STREQUAL layer)
                continue()
            endif()
            list(APPEND edges "${layer} -> ${target}")
            if(NOT target IN_LIST allowed)
                file(RELATIVE_PATH shown "${ROOT}" "${file}")
                message(SEND_ERROR "${shown} includes ${target}/, not a layer below ${layer}/: "
                    "${line}")
                math(EXPR violations "${violations} + 1")
            endif()
        endforeach()
    endforeach()
    set(edges "${edges}" PARENT_SCOPE)
    set(violations ${violations} PARENT_SCOPE)
endfunction()

function(show_graph title)
    list(REMOVE_DUPLICATES edges)
    list(SORT edges)
    string(REPLACE ";" "\n  " graph "${edges}")
    message(STATUS "${title}:\n  ${graph}")
endfunction()

foreach(layer IN LISTS layers)
    list(FIND layers ${layer} rank)
    set(below)
    if(rank GREATER 0)
        list(SUBLIST layers 0 ${rank} below)
    endif()
    check_folder("${ROOT}/${layer}" ${layer} "${layers}" "${below}")
endforeach()
show_graph("include graph by folder")

set(edges)
foreach(layer IN LISTS kpf_layers)
    check_folder("${ROOT}/tools/kpf/${layer}" ${layer} "${kpf_layers}" "${kpf_${layer}_reaches}")
endforeach()
show_graph("kpf's include graph by folder")

if(violations GREATER 0)
    message(FATAL_ERROR "${violations} include(s) of a layer not below")
endif()
