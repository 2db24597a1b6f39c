# What `cmake --install` puts in place, and the release packages.
#
# Linux: the header, libzelvodll.so.1 with its links, the tools and the
# README in the usual folders, with a CMake package (find_package(zelvodll
# CONFIG) gives the imported target zelvodll::zelvodll) and a pkg-config file.
#
# Windows: the SDK folder a host's developer unpacks (cmake/WindowsSdk.cmake).

if(WIN32)
    set(zelvo_install_bindir .)
else()
    set(zelvo_install_bindir ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/include/zelvodll.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET zelvo-host)
    install(TARGETS zelvo-host zelvo-camsim RUNTIME DESTINATION ${zelvo_install_bindir})
endif()
if(TARGET zelvodll-check)
    install(TARGETS zelvodll-check RUNTIME DESTINATION ${zelvo_install_bindir})
    zelvo_version_resource(zelvodll-check "Zelvo driver conformance checker")
    zelvo_strip_at_link(zelvodll-check)
endif()

if(WIN32)
    include(${PROJECT_SOURCE_DIR}/cmake/WindowsSdk.cmake)
    return()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(TARGET zelvodll-check)
    install(TARGETS zelvodll-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
