# The Windows SDK: what `cmake --install` puts in one folder, as a host's
# developer unpacks it, and the target release-zip that makes
# package/zelvodll-<version>-win64.zip from it.
#
#   zelvodll.dll, zelvodll.lib (import library), zelvodll.def
#   include/zelvodll.h, lib/cmake/zelvodll (find_package(zelvodll CONFIG))
#   the tools beside the DLL, which they load from beside themselves
#   examples/, README.md (docs/sdk-readme.md), CHANGELOG.md, LICENSE, BUILDINFO.txt
#   cmake/mingw-w64-x86_64.cmake, the toolchain file
#   licenses/ and zelvodll.spdx.json: what the binaries are made of
#   SHA256SUMS over every other file
#
# Every file's bytes follow from the sources and the toolchain alone. A
# tree with local changes says so in the folder's and the zip's name
# (zelvodll-<version>-dirty-win64) and in BUILDINFO.txt.

set(zelvo_sdk_dir ${PROJECT_BINARY_DIR}/sdk)
if(ZELVO_SOURCE_CHANGES STREQUAL "clean")
    set(zelvo_sdk_name zelvodll-${PROJECT_VERSION}-win64)
else()
    set(zelvo_sdk_name zelvodll-${PROJECT_VERSION}-dirty-win64)
endif()

find_program(ZELVO_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
if(ZELVO_DLLTOOL)
    add_custom_command(OUTPUT ${zelvo_sdk_dir}/zelvodll.def ${zelvo_sdk_dir}/zelvodll.lib
        COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDLLTOOL=${ZELVO_DLLTOOL}
                -DDLL=$<TARGET_FILE:zelvodll> -DDEF=${zelvo_sdk_dir}/zelvodll.def
                -DLIB=${zelvo_sdk_dir}/zelvodll.lib -P ${PROJECT_SOURCE_DIR}/cmake/ImportLibrary.cmake
        DEPENDS zelvodll ${PROJECT_SOURCE_DIR}/cmake/ImportLibrary.cmake ${PROJECT_SOURCE_DIR}/cmake/BinaryTools.cmake
        COMMENT "Import library zelvodll.lib from the DLL's exports")
    add_custom_target(zelvodll_import_library ALL
        DEPENDS ${zelvo_sdk_dir}/zelvodll.def ${zelvo_sdk_dir}/zelvodll.lib)
    install(FILES ${zelvo_sdk_dir}/zelvodll.def ${zelvo_sdk_dir}/zelvodll.lib DESTINATION .)
else()
    message(WARNING "No llvm-dlltool (apt-get install llvm): no import library, no SDK zip")
endif()

install(TARGETS zelvodll RUNTIME DESTINATION .)

# The package for the unpacked folder; 64-bit only, as the DLL.
include(CMakePackageConfigHelpers)
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/zelvodllConfigWindows.cmake.in
    ${zelvo_sdk_dir}/zelvodllConfig.cmake COPYONLY)
write_basic_package_version_file(${zelvo_sdk_dir}/zelvodllConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${zelvo_sdk_dir}/zelvodllConfig.cmake ${zelvo_sdk_dir}/zelvodllConfigVersion.cmake
    DESTINATION lib/cmake/zelvodll)

install(FILES ${PROJECT_SOURCE_DIR}/examples/loader/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/loader/loader.c
    DESTINATION examples/loader)
install(FILES ${PROJECT_SOURCE_DIR}/examples/consumer/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/consumer/main.c
    DESTINATION examples/consumer)
install(FILES ${PROJECT_SOURCE_DIR}/docs/sdk-readme.md DESTINATION . RENAME README.md)
# For building the examples with mingw-w64 on Linux.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake DESTINATION cmake)
install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

# The toolchain that made the files, for anyone rebuilding them to compare.
function(zelvo_first_line_of variable)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_QUIET RESULT_VARIABLE failed)
    string(REGEX REPLACE "\n.*" "" line "${out}")
    if(failed OR line STREQUAL "")
        set(line "(not found)")
    endif()
    set(${variable} "${line}" PARENT_SCOPE)
endfunction()
find_package(Python3 COMPONENTS Interpreter)
zelvo_first_line_of(zelvo_cc_version ${CMAKE_C_COMPILER} --version)
zelvo_first_line_of(zelvo_cxx_version ${CMAKE_CXX_COMPILER} --version)
zelvo_first_line_of(zelvo_ld_version ${CMAKE_LINKER} --version)
zelvo_first_line_of(zelvo_rc_version ${CMAKE_RC_COMPILER} --version)
# llvm-dlltool tells no version; the folder it really lies in names the
# LLVM release.
file(REAL_PATH "${ZELVO_DLLTOOL}" zelvo_dlltool_path)
get_filename_component(zelvo_dlltool_path "${zelvo_dlltool_path}" DIRECTORY)
set(zelvo_dlltool_version "llvm-dlltool in ${zelvo_dlltool_path}")
zelvo_first_line_of(zelvo_python_version ${Python3_EXECUTABLE} -c
    "print('Python', __import__('sys').version.split()[0], 'zlib', __import__('zlib').ZLIB_VERSION)")
if(ZELVO_SOURCE_CHANGES STREQUAL "clean")
    set(zelvo_changes "clean")
else()
    set(zelvo_changes "${ZELVO_SOURCE_CHANGES}")
    if(ZELVO_SOURCE_DETAIL)
        string(APPEND zelvo_changes " (${ZELVO_SOURCE_DETAIL})")
    endif()
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/buildinfo-head.txt CONTENT [[
zelvodll @PROJECT_VERSION@ for 64-bit Windows
version: @ZELVO_PRODUCT_VERSION@
commit: @ZELVO_SOURCE_COMMIT@
tree: @zelvo_changes@
SOURCE_DATE_EPOCH: @ZELVO_SOURCE_DATE_EPOCH@
build type: @CMAKE_BUILD_TYPE@
CMake: @CMAKE_VERSION@
C compiler: @zelvo_cc_version@
C++ compiler: @zelvo_cxx_version@
linker: @zelvo_ld_version@
resource compiler: @zelvo_rc_version@
import library: @zelvo_dlltool_version@
zip: @zelvo_python_version@
]] @ONLY)

# What each shipped binary is made of, from its linker map and the headers
# of the objects linked in (which Ninja records): the licences, the SPDX
# document and BUILDINFO.txt's list of bundled libraries.
set(zelvo_bundled_links "")
set(zelvo_bundled_binaries "")
foreach(zelvo_binary zelvodll zelvo-host zelvo-camsim zelvodll-check)
    if(TARGET ${zelvo_binary})
        set(zelvo_map ${PROJECT_BINARY_DIR}/maps/${zelvo_binary}.map)
        set_property(TARGET ${zelvo_binary} APPEND PROPERTY LINK_OPTIONS "LINKER:-Map=${zelvo_map}")
        list(APPEND zelvo_bundled_links
            "$<TARGET_FILE_NAME:${zelvo_binary}>=${zelvo_map}=$<TARGET_FILE:${zelvo_binary}>")
        list(APPEND zelvo_bundled_binaries ${zelvo_binary})
    endif()
endforeach()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/maps)
if(CMAKE_GENERATOR MATCHES "Ninja" AND Python3_EXECUTABLE)
    add_custom_command(OUTPUT ${zelvo_sdk_dir}/BUILDINFO.txt ${zelvo_sdk_dir}/zelvodll.spdx.json
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/bundled_components.py
                --build-dir ${PROJECT_BINARY_DIR} --ninja ${CMAKE_MAKE_PROGRAM} "--deps-dir=${ZELVO_WINDOWS_DEPS_DIR}"
                --sdk-dir ${zelvo_sdk_dir} --head ${PROJECT_BINARY_DIR}/buildinfo-head.txt --name ${zelvo_sdk_name}
                --version ${ZELVO_PRODUCT_VERSION} --epoch ${ZELVO_SOURCE_DATE_EPOCH} --commit ${ZELVO_SOURCE_COMMIT}
                "--tree=${zelvo_changes}"
                ${zelvo_bundled_links}
        DEPENDS ${zelvo_bundled_binaries} ${PROJECT_BINARY_DIR}/buildinfo-head.txt
                ${PROJECT_SOURCE_DIR}/cmake/bundled_components.py ${PROJECT_SOURCE_DIR}/LICENSE
        COMMENT "Licences, SPDX document and BUILDINFO.txt from what the binaries link"
        VERBATIM)
    add_custom_target(zelvo_bundled_components ALL
        DEPENDS ${zelvo_sdk_dir}/BUILDINFO.txt ${zelvo_sdk_dir}/zelvodll.spdx.json)
    install(FILES ${zelvo_sdk_dir}/BUILDINFO.txt ${zelvo_sdk_dir}/zelvodll.spdx.json DESTINATION .)
    install(DIRECTORY ${zelvo_sdk_dir}/licenses/ DESTINATION licenses)
else()
    message(WARNING "The SDK's licences and list of bundled libraries need the Ninja generator "
                    "(its record of each object's headers) and Python: no release zip")
endif()

# Last of the install steps: a checksum line for every file installed.
install(CODE [[
    set(zelvo_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    set(zelvo_names "")
    foreach(zelvo_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        file(RELATIVE_PATH zelvo_name "${zelvo_root}" "${zelvo_file}")
        list(APPEND zelvo_names "${zelvo_name}")
    endforeach()
    list(SORT zelvo_names)
    list(REMOVE_DUPLICATES zelvo_names)
    list(REMOVE_ITEM zelvo_names SHA256SUMS)
    set(zelvo_sums "")
    foreach(zelvo_name IN LISTS zelvo_names)
        file(SHA256 "${zelvo_root}/${zelvo_name}" zelvo_sum)
        string(APPEND zelvo_sums "${zelvo_sum}  ${zelvo_name}\n")
    endforeach()
    message(STATUS "Writing checksums: ${zelvo_root}/SHA256SUMS")
    file(WRITE "${zelvo_root}/SHA256SUMS" "${zelvo_sums}")
]])

# The zip: a fresh install into a folder of its own, zipped in a fixed order
# with fixed times and modes.
if(ZELVO_DLLTOOL AND TARGET zelvo_bundled_components)
    set(zelvo_zip ${PROJECT_BINARY_DIR}/package/${zelvo_sdk_name}.zip)
    add_custom_target(release-zip
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/package
        COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${PROJECT_BINARY_DIR}/package/${zelvo_sdk_name}
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/write_zip.py
                ${PROJECT_BINARY_DIR}/package/${zelvo_sdk_name} ${zelvo_zip} ${ZELVO_SOURCE_DATE_EPOCH}
        DEPENDS zelvodll zelvodll_import_library zelvo_bundled_components
        COMMENT "Release zip ${zelvo_zip}"
        VERBATIM)
    foreach(zelvo_tool zelvo-host zelvo-camsim zelvodll-check)
        if(TARGET ${zelvo_tool})
            add_dependencies(release-zip ${zelvo_tool})
        endif()
    endforeach()
endif()
