# Makes the Windows SDK zip twice and checks it: the same bytes both times;
# entries in sorted order, dated at the build's SOURCE_DATE_EPOCH, modes 755
# for programs and DLLs, 644 for the rest; exactly the release files, each
# matching its line in SHA256SUMS; the SPDX document valid and in agreement
# with the licence texts and BUILDINFO.txt. Then, in the unpacked folder alone, with
# the mingw-w64 toolchain: builds examples/consumer through the package and
# its import library and examples/loader, and runs both and zelvo-host.exe
# under Wine, with nothing else on the path.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DNAME=... -DVERSION=... -DEPOCH=...
#         -DGENERATOR=... -DUNZIP=... -DWINE=... -DWINEPREFIX=... -DPYTHON=...
#         -DLICENCE_IDS=... -DEXCEPTION_IDS=... [-DCHECK_TOOL=ON]
#         -P CheckPackage.cmake

include(${CMAKE_CURRENT_LIST_DIR}/RunChecked.cmake)

set(name ${NAME})
set(zip ${BUILD_DIR}/package/${name}.zip)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)

run(${CMAKE_COMMAND} --build ${BUILD_DIR} --target release-zip)
file(SHA256 ${zip} first)
run(${CMAKE_COMMAND} --build ${BUILD_DIR} --target release-zip)
file(SHA256 ${zip} second)
if(NOT first STREQUAL second)
    message(FATAL_ERROR "two runs of release-zip made different zips: ${first}, ${second}")
endif()
file(READ ${zip}.sha256 published)
if(NOT published STREQUAL "${first}  ${name}.zip\n")
    message(FATAL_ERROR "${name}.zip.sha256 says '${published}'; the zip sums to ${first}")
endif()

# The listing: name order, one time, fixed modes. Zip times count in steps
# of two seconds.
run(${UNZIP} -Z -T ${zip})
math(EXPR even_epoch "${EPOCH} - ${EPOCH} % 2")
set(ENV{SOURCE_DATE_EPOCH} ${even_epoch})
string(TIMESTAMP stamp "%Y%m%d.%H%M%S" UTC)
string(REGEX MATCHALL "\n[-d][^\n]+" rows "${run_output}")
set(listed "")
foreach(row IN LISTS rows)
    string(STRIP "${row}" row)
    if(NOT row MATCHES "^(-[rwx-]+) +[0-9.]+ unx +[0-9]+ [a-z-]+ +[A-Za-z0-9]+ ([0-9.]+) ${name}/(.+)$")
        message(FATAL_ERROR "zip entry not as made: ${row}")
    endif()
    set(mode ${CMAKE_MATCH_1})
    set(time ${CMAKE_MATCH_2})
    set(file ${CMAKE_MATCH_3})
    if(file MATCHES "\\.(exe|dll)$")
        set(expected_mode -rwxr-xr-x)
    else()
        set(expected_mode -rw-r--r--)
    endif()
    if(NOT mode STREQUAL expected_mode OR NOT time STREQUAL stamp)
        message(FATAL_ERROR "${file}: mode ${mode} and time ${time}, not ${expected_mode} and ${stamp}")
    endif()
    list(APPEND listed ${file})
endforeach()
set(sorted ${listed})
list(SORT sorted)
if(NOT listed STREQUAL sorted)
    message(FATAL_ERROR "the zip's entries are not in name order:\n  ${listed}")
endif()

set(expected BUILDINFO.txt CHANGELOG.md LICENSE README.md SHA256SUMS cmake/mingw-w64-x86_64.cmake
    examples/consumer/CMakeLists.txt
    examples/consumer/main.c examples/loader/CMakeLists.txt examples/loader/loader.c include/zelvodll.h
    lib/cmake/zelvodll/zelvodllConfig.cmake lib/cmake/zelvodll/zelvodllConfigVersion.cmake
    zelvo-camsim.exe zelvo-host.exe zelvodll.def zelvodll.dll zelvodll.lib zelvodll.spdx.json)
# What each binary links, as its linker map has it: the DLL only parts of
# the GCC and mingw-w64 runtimes (no winpthreads: no member of it is taken
# in, and the DLL imports nothing of it), pugixml and the QR code generator
# only the bench host.
set(links
    "zelvodll.dll=gcc-runtime,mingw-w64-runtime"
    "zelvo-host.exe=boost,gcc-runtime,mingw-w64-runtime,nlohmann-json,pugixml,qrcodegen,winpthreads"
    "zelvo-camsim.exe=gcc-runtime,mingw-w64-runtime,nlohmann-json,winpthreads")
if(CHECK_TOOL)
    list(APPEND links "zelvodll-check.exe=gcc-runtime,mingw-w64-runtime,winpthreads")
endif()
set(components boost gcc-runtime mingw-w64-runtime nlohmann-json pugixml qrcodegen winpthreads)
foreach(component IN LISTS components)
    list(APPEND expected licenses/${component}.txt)
endforeach()
if(CHECK_TOOL)
    list(APPEND expected zelvodll-check.exe)
endif()
list(SORT expected)
if(NOT listed STREQUAL expected)
    message(FATAL_ERROR "the zip holds\n  ${listed}\nnot\n  ${expected}")
endif()

run(${CMAKE_COMMAND} -E chdir ${WORK}/unpacked ${UNZIP} -q ${zip})
set(root ${WORK}/unpacked/${name})
file(STRINGS ${root}/SHA256SUMS lines)
set(summed "")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
        message(FATAL_ERROR "SHA256SUMS line not understood: ${line}")
    endif()
    file(SHA256 ${root}/${CMAKE_MATCH_2} actual)
    if(NOT actual STREQUAL CMAKE_MATCH_1)
        message(FATAL_ERROR "SHA256SUMS gives ${CMAKE_MATCH_1} for ${CMAKE_MATCH_2}, which sums to ${actual}")
    endif()
    list(APPEND summed ${CMAKE_MATCH_2})
endforeach()
list(REMOVE_ITEM expected SHA256SUMS)
if(NOT summed STREQUAL expected)
    message(FATAL_ERROR "SHA256SUMS covers\n  ${summed}\nnot\n  ${expected}")
endif()

run(${PYTHON} ${SOURCE_DIR}/cmake/check_sbom.py ${root} ${SOURCE_DIR}/cmake/spdx-2.3.schema.json ${LICENCE_IDS}
    ${EXCEPTION_IDS} ${links})

# The terms: the MIT licence with the project's copyright, named in the header.
file(STRINGS ${root}/LICENSE licence_lines)
list(GET licence_lines 0 licence_title)
list(FIND licence_lines "Copyright (c) 2026 the zelvodll authors" copyright_at)
if(NOT licence_title STREQUAL "MIT License" OR copyright_at EQUAL -1)
    message(FATAL_ERROR "LICENSE is not the MIT licence of the zelvodll authors:\n${licence_lines}")
endif()
file(READ ${SOURCE_DIR}/LICENSE source_licence)
file(READ ${root}/LICENSE shipped_licence)
if(NOT source_licence STREQUAL shipped_licence)
    message(FATAL_ERROR "the zip's LICENSE is not the sources' LICENSE")
endif()
file(STRINGS ${root}/include/zelvodll.h spdx_line LIMIT_COUNT 1)
if(NOT spdx_line STREQUAL "/* SPDX-License-Identifier: MIT */")
    message(FATAL_ERROR "include/zelvodll.h begins '${spdx_line}', not its SPDX licence identifier")
endif()

# The changelog's newest section is this version's; the README is the SDK's.
file(STRINGS ${root}/CHANGELOG.md sections REGEX "^## ")
list(GET sections 0 newest)
if(NOT newest STREQUAL "## ${VERSION}")
    message(FATAL_ERROR "CHANGELOG.md begins with '${newest}', not the section for ${VERSION}")
endif()
file(STRINGS ${root}/README.md title LIMIT_COUNT 1)
if(NOT title STREQUAL "# zelvodll for 64-bit Windows")
    message(FATAL_ERROR "the zip's README.md is not the SDK's: ${title}")
endif()

# A bare environment: no build folder on any path, Wine's own system
# folders only.
set(bare env -i HOME=$ENV{HOME} PATH=/usr/bin:/bin WINEPREFIX=${WINEPREFIX} WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml=)
run(${bare} ${CMAKE_COMMAND} -E chdir ${root} ${WINE} ${root}/zelvo-host.exe info)
if(NOT run_output MATCHES "model: Pelco Spectra D-Protocol\r?\n")
    message(FATAL_ERROR "zelvo-host.exe info printed:\n${run_output}")
endif()

# The examples, built from the unpacked folder as a host's developer builds
# them: the consumer links through the package's import library.
set(toolchain -G ${GENERATOR} -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake)
run(${CMAKE_COMMAND} -S ${root}/examples/consumer -B ${WORK}/consumer ${toolchain}
    -Dzelvodll_DIR=${root}/lib/cmake/zelvodll)
run(${CMAKE_COMMAND} --build ${WORK}/consumer)
run(${bare} ${WINE} ${WORK}/consumer/zelvodll_consumer.exe)
if(NOT run_output MATCHES "^zelvodll ${VERSION}: .*go to preset 5: FF 01 00 07 00 05 0D")
    message(FATAL_ERROR "the consumer printed:\n${run_output}")
endif()

run(${CMAKE_COMMAND} -S ${root}/examples/loader -B ${WORK}/loader ${toolchain})
run(${CMAKE_COMMAND} --build ${WORK}/loader)
string(REPLACE "/" "\\" windows_path "Z:${root}/zelvodll.dll")
run(${bare} ${WINE} ${WORK}/loader/zelvodll_loader.exe ${windows_path})
if(NOT run_output MATCHES "FF 01 00 07 00 05 0D  go to preset 5\r?\n.*4 frames")
    message(FATAL_ERROR "the loader printed:\n${run_output}")
endif()
message(STATUS "${name}.zip is complete; the loader printed:\n${run_output}")

# Every command the README shows, run from the unpacked folder.
run(${bare} python3 ${SOURCE_DIR}/cmake/check_sdk_readme.py ${root} ${WORK}/readme)
message(STATUS "${run_output}")
