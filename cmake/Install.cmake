# What "cmake --install" puts where, in the GNU standard directories: the shared library with
# its SONAME links, the public header, pkg-config and CMake package files, and the kpf tool with
# its man page. Components: Runtime (the library), Development (everything to build against it),
# Tools (kpf).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DEZIRIR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dezirir)

install(TARGETS dezirir EXPORT dezirirTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/dezirir.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
# The picture engine beside it, where the build has it: libdezirir-pixels.so.1.
if(TARGET dezirir_pixels)
    install(TARGETS dezirir_pixels EXPORT dezirirTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
            NAMELINK_COMPONENT Development)
    install(FILES ${PROJECT_SOURCE_DIR}/pixels/include/dezirir-pixels.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
endif()

# find_package(dezirir) gives the imported target dezirir::dezirir.
install(EXPORT dezirirTargets NAMESPACE dezirir::
    DESTINATION ${DEZIRIR_CMAKE_DIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dezirirConfig.cmake.in
    ${PROJECT_BINARY_DIR}/dezirirConfig.cmake INSTALL_DESTINATION ${DEZIRIR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dezirirConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dezirirConfig.cmake
    ${PROJECT_BINARY_DIR}/dezirirConfigVersion.cmake
    DESTINATION ${DEZIRIR_CMAKE_DIR} COMPONENT Development)

# dezirir.pc is written when installing, so that its paths are those of the prefix installed
# into, also when "cmake --install --prefix" overrides the configured one.
if(NOT WIN32)
    set(_dz_pc_code [=[
        set(prefix "${CMAKE_INSTALL_PREFIX}")
        foreach(_dz_dir libdir includedir)
            set(_dz_value "${_dz_${_dz_dir}}")
            if(IS_ABSOLUTE "${_dz_value}")
                set(DEZIRIR_PC_${_dz_dir} "${_dz_value}")
            else()
                set(DEZIRIR_PC_${_dz_dir} "\${prefix}/${_dz_value}")
            endif()
        endforeach()
        set(DEZIRIR_PC_prefix "${prefix}")
        set(PROJECT_DESCRIPTION "@PROJECT_DESCRIPTION@")
        set(PROJECT_VERSION "@PROJECT_VERSION@")
        configure_file("@PROJECT_SOURCE_DIR@/cmake/dezirir.pc.in" "@PROJECT_BINARY_DIR@/dezirir.pc"
            @ONLY)
        if(IS_ABSOLUTE "${_dz_libdir}")
            set(_dz_pc_dir "${_dz_libdir}/pkgconfig")
        else()
            set(_dz_pc_dir "${CMAKE_INSTALL_PREFIX}/${_dz_libdir}/pkgconfig")
        endif()
        file(INSTALL DESTINATION "${_dz_pc_dir}" TYPE FILE FILES "@PROJECT_BINARY_DIR@/dezirir.pc")
    ]=])
    string(CONFIGURE "${_dz_pc_code}" _dz_pc_code @ONLY)
    install(CODE "set(_dz_libdir \"${CMAKE_INSTALL_LIBDIR}\")
        set(_dz_includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
        ${_dz_pc_code}" COMPONENT Development)
endif()

if(TARGET kpf)
    install(TARGETS kpf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/kpf/kpf.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)
endif()
# kpf's ICC layer for the Python package, which loads it by path: private, no soname to keep.
if(TARGET dezirir_icc)
    install(TARGETS dezirir_icc LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/dezirir
        COMPONENT Tools)
endif()
