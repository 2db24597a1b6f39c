# Checks that a built driver depends on nothing but the C library.
#   DLL: cmake -DOBJDUMP=... -DLIBRARY=... -DREFERENCE=... -DFORMAT=pe -P CheckImports.cmake
#   ELF: cmake -DREADELF=... -DLIBRARY=... -DFORMAT=elf -P CheckImports.cmake
# A DLL may import from KERNEL32.dll and msvcrt.dll only, and from those
# only what REFERENCE (a minimal C DLL from the same toolchain) imports, or
# one of the C library's memory and string functions. An ELF library may
# need libc.so.6 alone.

cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/BinaryTools.cmake)

# The imports of a DLL as DLL:function pairs, in out.
function(dll_imports dll out)
    run(${OBJDUMP} -p ${dll})
    pe_imports("${run_output}" pairs)
    if(NOT pairs)
        message(FATAL_ERROR "found no imports in ${dll}")
    endif()
    set(${out} "${pairs}" PARENT_SCOPE)
endfunction()

if(FORMAT STREQUAL "pe")
    dll_imports(${REFERENCE} allowed)
    # The compiler turns the driver's text comparisons into these.
    foreach(function memchr memcmp memcpy memmove memset strchr)
        list(APPEND allowed "msvcrt.dll:${function}")
    endforeach()
    string(TOLOWER "${allowed}" allowed)
    dll_imports(${LIBRARY} imports)
    set(foreign "")
    foreach(import IN LISTS imports)
        string(TOLOWER "${import}" lower)
        if(NOT lower MATCHES "^(kernel32|msvcrt)\\.dll:" OR NOT lower IN_LIST allowed)
            list(APPEND foreign "${import}")
        endif()
    endforeach()
    if(foreign)
        list(JOIN foreign "\n  " foreign)
        message(FATAL_ERROR "${LIBRARY} imports what a minimal C DLL does not:\n  ${foreign}")
    endif()
    list(LENGTH imports count)
    message(STATUS "${LIBRARY}: ${count} imports, all from the C library's set")
elseif(FORMAT STREQUAL "elf")
    run(${READELF} -dW ${LIBRARY})
    elf_dynamic("${run_output}" NEEDED needed)
    if(NOT needed STREQUAL "libc.so.6")
        message(FATAL_ERROR "${LIBRARY} needs [${needed}], not libc.so.6 alone")
    endif()
    message(STATUS "${LIBRARY} needs libc.so.6 alone")
else()
    message(FATAL_ERROR "FORMAT must be elf or pe")
endif()
