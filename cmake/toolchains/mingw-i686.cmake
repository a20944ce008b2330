# Cross toolchain for the 32-bit Windows DEZIRIR.dll (Debian's mingw-w64).
#
#   cmake -S . -B build-win -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake
#
# The posix thread model is used: GCC 12's win32 model has no std::mutex,
# std::thread or std::condition_variable. With -static, winpthread is linked
# in, so the DLL still imports only system DLLs.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(_dz_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_dz_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_dz_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_dz_triple}-windres)
set(CMAKE_AR ${_dz_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_dz_triple}-ranlib CACHE FILEPATH "")

# Only the cross sysroot for headers, libraries and packages; the build host's
# GTest and friends must never be found.
set(CMAKE_FIND_ROOT_PATH /usr/${_dz_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 arithmetic and no FMA contraction, so results match the x86-64 build.
set(_dz_fp_flags "-msse2 -mfpmath=sse -ffp-contract=off")
set(CMAKE_C_FLAGS_INIT "${_dz_fp_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_dz_fp_flags}")

# No libgcc_s, libstdc++ or libwinpthread DLLs next to DEZIRIR.dll or the tests.
set(_dz_static "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_dz_static}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_dz_static}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_dz_static}")

# CTest (add_test, gtest_discover_tests) runs the .exe files under Wine, in a
# throwaway prefix inside the build tree.
get_filename_component(_dz_wine_run "${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_dz_wine_run};--prefix=${CMAKE_BINARY_DIR}/wineprefix")
