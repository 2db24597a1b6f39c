# What `cmake --install` puts in place, and the release packages.
#
# Linux: the header, libzelvodll.so, the tools and the README in the usual
# folders, with a CMake package (find_package(zelvodll CONFIG) gives the
# imported target zelvodll::zelvodll) and a pkg-config file.
#
# Windows: one flat folder as a host's developer unpacks it: zelvodll.dll
# beside the tools, which load it from beside themselves, the header in
# include/, the README, and SHA256SUMS over all of them; `cpack` zips it as
# zelvodll-<version>-win64.zip.

if(WIN32)
    set(zelvo_install_bindir .)
    set(zelvo_install_docdir .)
else()
    set(zelvo_install_bindir ${CMAKE_INSTALL_BINDIR})
    set(zelvo_install_docdir ${CMAKE_INSTALL_DOCDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/include/zelvodll.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${zelvo_install_docdir})

if(TARGET zelvo-host)
    install(TARGETS zelvo-host zelvo-camsim RUNTIME DESTINATION ${zelvo_install_bindir})
    install(TARGETS zelvodll-check RUNTIME DESTINATION ${zelvo_install_bindir})
endif()

if(WIN32)
    # Hosts load the DLL by name; the import library stays out of the zip.
    install(TARGETS zelvodll
        RUNTIME DESTINATION ${zelvo_install_bindir}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)

    # Last of the install steps: a checksum line for every file installed.
    install(CODE [[
        set(zelvo_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
        set(zelvo_names "")
        foreach(zelvo_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
            file(RELATIVE_PATH zelvo_name "${zelvo_root}" "${zelvo_file}")
            list(APPEND zelvo_names "${zelvo_name}")
        endforeach()
        list(SORT zelvo_names)
        set(zelvo_sums "")
        foreach(zelvo_name IN LISTS zelvo_names)
            file(SHA256 "${zelvo_root}/${zelvo_name}" zelvo_sum)
            string(APPEND zelvo_sums "${zelvo_sum}  ${zelvo_name}\n")
        endforeach()
        message(STATUS "Writing checksums: ${zelvo_root}/SHA256SUMS")
        file(WRITE "${zelvo_root}/SHA256SUMS" "${zelvo_sums}")
    ]])

    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_NAME zelvodll)
    set(CPACK_PACKAGE_VENDOR "Zelvo camera driver project")
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_FILE_NAME zelvodll-${PROJECT_VERSION}-win64)
    set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_SOURCE_GENERATOR "")
    include(CPack)
    return()
endif()

set(zelvo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zelvodll)
install(TARGETS zelvodll EXPORT zelvodllTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT zelvodllTargets NAMESPACE zelvodll:: DESTINATION ${zelvo_cmake_dir})

include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/zelvodllConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/zelvodllConfig.cmake INSTALL_DESTINATION ${zelvo_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/zelvodllConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/zelvodllConfig.cmake
    ${PROJECT_BINARY_DIR}/package/zelvodllConfigVersion.cmake DESTINATION ${zelvo_cmake_dir})

# The pkg-config file finds the prefix from where it lies, so the tree
# works wherever it is installed or copied to.
file(RELATIVE_PATH zelvo_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" zelvo_pc_to_prefix "${zelvo_pc_to_prefix}")
set(zelvo_pc_prefix "\${pcfiledir}/${zelvo_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/zelvodll.pc.in ${PROJECT_BINARY_DIR}/package/zelvodll.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/zelvodll.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
