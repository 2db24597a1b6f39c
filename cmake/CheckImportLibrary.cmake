# Links a host against the SDK's import library zelvodll.lib twice: an
# object from clang in MSVC mode linked by lld-link with /nodefaultlib and
# mingw-w64's KERNEL32 import library, and the same source built and linked
# by mingw-w64's gcc and ld. Runs both under Wine beside the DLL; each must
# print the driver's frame.
#   cmake -DSOURCE=... -DINCLUDE_DIR=... -DIMPORT_LIBRARY=... -DDLL=... -DWORK=...
#         -DCLANG=... -DLLD_LINK=... -DMINGW_CC=... -DKERNEL32=... -DWINE=... -DWINEPREFIX=...
#         -P CheckImportLibrary.cmake

include(${CMAKE_CURRENT_LIST_DIR}/RunChecked.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${DLL} DESTINATION ${WORK})

run(${CLANG} --target=x86_64-pc-windows-msvc -ffreestanding -fno-stack-protector -O2 -Wall -Wextra -Werror
    -I${INCLUDE_DIR} -c ${SOURCE} -o ${WORK}/host-msvc.obj)
run(${LLD_LINK} /nologo /nodefaultlib /entry:hostEntry /subsystem:console /out:${WORK}/host-lld.exe
    ${WORK}/host-msvc.obj ${IMPORT_LIBRARY} ${KERNEL32})

run(${MINGW_CC} -ffreestanding -fno-stack-protector -O2 -Wall -Wextra -Werror -I${INCLUDE_DIR} -nostdlib
    -Wl,-e,hostEntry ${SOURCE} ${IMPORT_LIBRARY} -lkernel32 -o ${WORK}/host-ld.exe)

foreach(program host-lld.exe host-ld.exe)
    run(env WINEPREFIX=${WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
        ${CMAKE_COMMAND} -E chdir ${WORK} ${WINE} ${WORK}/${program})
    if(NOT run_output STREQUAL "FF 01 00 07 00 05 0D\n")
        message(FATAL_ERROR "${program} printed '${run_output}', not the frame for preset 5")
    endif()
    message(STATUS "${program}: ${run_output}")
endforeach()
