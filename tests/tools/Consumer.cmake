# Builds the consumer host against the installed tree and runs it against the installed
# library, the host finding the library through pkg-config (MODE pkg-config) or through
# find_package (MODE find-package).
#   cmake -DMODE=... -DPREFIX=... -DLIBDIR=... -DSOURCE_DIR=<consumer folder> -DWORK=<scratch>
#         -DCC=... -DPKG_CONFIG=... -DGENERATOR=... [-DMAKE_PROGRAM=...] [-DEXTRA_FLAGS=...]
#         -DPROFILE=<display profile> -DVERSION=<release> -P Consumer.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out
        ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
set(lib ${PREFIX}/${LIBDIR})

if(MODE STREQUAL "pkg-config")
    # Only the installed tree's pkg-config files, none of the system's.
    set(ENV{PKG_CONFIG_LIBDIR} ${lib}/pkgconfig)
    run(${PKG_CONFIG} --modversion dezirir)
    if(NOT out STREQUAL "${VERSION}\n")
        message(FATAL_ERROR "pkg-config reports version ${out}")
    endif()
    run(${PKG_CONFIG} --cflags dezirir)
    separate_arguments(cflags UNIX_COMMAND "${out}")
    run(${PKG_CONFIG} --libs dezirir)
    separate_arguments(libs UNIX_COMMAND "${out}")
    run(${CC} ${extra} ${cflags} ${SOURCE_DIR}/host.c -o ${WORK}/host ${libs})
    # No run path in the host: the loader finds the library in the prefix only.
    set(ENV{LD_LIBRARY_PATH} ${lib})
elseif(MODE STREQUAL "find-package")
    set(make)
    if(MAKE_PROGRAM)
        set(make -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
    endif()
    run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK} -G ${GENERATOR} ${make}
        -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_C_COMPILER=${CC}
        "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
    run(${CMAKE_COMMAND} --build ${WORK})
else()
    message(FATAL_ERROR "MODE is pkg-config or find-package")
endif()

run(${WORK}/host ${PROFILE})
set(expected "built-in display: XYZ 0\\.412[0-9]+ 0\\.212[0-9]+ 0\\.019[0-9]+\n")
if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "unexpected output of the host:\n${out}")
endif()
file(REAL_PATH ${lib} real_lib)
string(FIND "${out}" "\nlibrary ${real_lib}/libdezirir.so.1" at)
if(at EQUAL -1)
    message(FATAL_ERROR "the host did not run with the library in ${real_lib}:\n${out}")
endif()
message(STATUS "${out}")
