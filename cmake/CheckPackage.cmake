# Makes the Windows zip with cpack, unpacks it into an empty folder and
# checks it is complete: exactly the release files, each matching its line
# in SHA256SUMS, and zelvo-host.exe working from there under Wine with
# nothing else on the path.
#   cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DWORK=... -DVERSION=...
#         -DWINE=... -DWINEPREFIX=... -P CheckPackage.cmake

include(${CMAKE_CURRENT_LIST_DIR}/RunChecked.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/unpacked)
run(${CPACK} -G ZIP --config ${CONFIG} -B ${WORK}/out)

file(GLOB zips RELATIVE ${WORK}/out ${WORK}/out/*.zip)
set(name zelvodll-${VERSION}-win64)
if(NOT zips STREQUAL "${name}.zip")
    message(FATAL_ERROR "cpack made '${zips}', not ${name}.zip")
endif()
run(${CMAKE_COMMAND} -E chdir ${WORK}/unpacked ${CMAKE_COMMAND} -E tar xf ${WORK}/out/${name}.zip)

set(root ${WORK}/unpacked/${name})
file(GLOB_RECURSE files RELATIVE ${root} ${root}/*)
list(SORT files)
set(expected README.md SHA256SUMS include/zelvodll.h zelvo-camsim.exe zelvo-host.exe zelvodll.dll)
if(NOT files STREQUAL expected)
    message(FATAL_ERROR "the zip holds\n  ${files}\nnot\n  ${expected}")
endif()

file(STRINGS ${root}/SHA256SUMS lines)
set(summed "")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
        message(FATAL_ERROR "SHA256SUMS line not understood: ${line}")
    endif()
    set(sum ${CMAKE_MATCH_1})
    set(file ${CMAKE_MATCH_2})
    file(SHA256 ${root}/${file} actual)
    if(NOT actual STREQUAL sum)
        message(FATAL_ERROR "SHA256SUMS gives ${sum} for ${file}, which sums to ${actual}")
    endif()
    list(APPEND summed ${file})
endforeach()
list(SORT summed)
list(REMOVE_ITEM expected SHA256SUMS)
if(NOT summed STREQUAL expected)
    message(FATAL_ERROR "SHA256SUMS covers\n  ${summed}\nnot\n  ${expected}")
endif()

# A bare environment: no build folder on any path, Wine's own system
# folders only.
run(env -i HOME=$ENV{HOME} PATH=/usr/bin:/bin WINEPREFIX=${WINEPREFIX} WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml= ${CMAKE_COMMAND} -E chdir ${root} ${WINE} ${root}/zelvo-host.exe info)
if(NOT run_output MATCHES "model: Pelco Spectra D-Protocol\r?\n")
    message(FATAL_ERROR "zelvo-host.exe info printed:\n${run_output}")
endif()
message(STATUS "${name}.zip is complete; zelvo-host.exe info printed:\n${run_output}")
