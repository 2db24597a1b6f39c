# Checks a built driver's export table (its imports: CheckImports.cmake).
#   cmake -DOBJDUMP=... -DNM=... -DLIBRARY=... -DFORMAT=elf|pe -P CheckExports.cmake
# Fails unless the library exports exactly the eight entry points.

set(expected
    zelvodll_execute zelvodll_getCapabilities zelvodll_getIcon zelvodll_getModelList
    zelvodll_handleEvent zelvodll_init zelvodll_movePtz zelvodll_release)
list(SORT expected)

include(${CMAKE_CURRENT_LIST_DIR}/BinaryTools.cmake)

if(FORMAT STREQUAL "elf")
    run(${NM} -D --defined-only --extern-only ${LIBRARY})
    string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" rows "${run_output}")
    set(exported "")
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$" "\\1;\\2" fields "${row}")
        list(GET fields 0 kind)
        list(GET fields 1 name)
        # Undefined and weak references are not the library's own exports.
        if(NOT kind MATCHES "^[UwvV]$")
            list(APPEND exported "${name}")
        endif()
    endforeach()
elseif(FORMAT STREQUAL "pe")
    run(${OBJDUMP} -p ${LIBRARY})
    if(NOT run_output MATCHES "Magic[ \t]+020b")
        message(FATAL_ERROR "${LIBRARY} is not a PE32+ (64-bit) image")
    endif()
    pe_exports("${run_output}" exported)
else()
    message(FATAL_ERROR "FORMAT must be elf or pe")
endif()

list(SORT exported)
if(NOT exported STREQUAL expected)
    message(FATAL_ERROR "${LIBRARY} exports:\n  ${exported}\nexpected exactly:\n  ${expected}")
endif()
message(STATUS "${LIBRARY} exports exactly the eight entry points")
