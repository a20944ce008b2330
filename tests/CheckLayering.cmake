# Fails when a file of a lower layer includes a header of a higher one. The layers, lowest
# first: platform, stages, colour, profiles, engine, api (include/, the public header, is below
# them all). Prints the include graph by folder.
#   cmake -DROOT=<source folder> -P CheckLayering.cmake
set(layers platform stages colour profiles engine api)
if(NOT ROOT)
    message(FATAL_ERROR "ROOT: the folder that holds the layers")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(violations 0)
set(edges)
foreach(layer IN LISTS layers)
    list(FIND layers ${layer} rank)
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp"
        "${ROOT}/${layer}/*.inc")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*" "\\1" target
                "${line}")
            list(FIND layers ${target} targetRank)
            if(targetRank EQUAL -1)
                continue()
            endif()
            list(APPEND edges "${layer} -> ${target}")
            if(targetRank GREATER rank)
                file(RELATIVE_PATH shown "${ROOT}" "${file}")
                message(SEND_ERROR "${shown} includes ${target}/, a higher layer: ${line}")
                math(EXPR violations "${violations} + 1")
            endif()
        endforeach()
    endforeach()
endforeach()

list(REMOVE_DUPLICATES edges)
list(SORT edges)
string(REPLACE ";" "\n  " graph "${edges}")
message(STATUS "include graph by folder:\n  ${graph}")
if(violations GREATER 0)
    message(FATAL_ERROR "${violations} include(s) of a higher layer")
endif()
