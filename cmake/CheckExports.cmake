# Checks a built driver's export table (its imports: CheckImports.cmake).
#   cmake -DOBJDUMP=... -DNM=... -DLIBRARY=... -DFORMAT=elf|pe -P CheckExports.cmake
# Fails unless the library exports exactly the eight entry points.

set(expected
    zelvodll_execute zelvodll_getCapabilities zelvodll_getIcon zelvodll_getModelList
    zelvodll_handleEvent zelvodll_init zelvodll_movePtz zelvodll_release)
list(SORT expected)

if(FORMAT STREQUAL "elf")
    execute_process(COMMAND ${NM} -D --defined-only --extern-only ${LIBRARY}
        OUTPUT_VARIABLE table RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
    endif()
    string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" rows "${table}")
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
    execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${OBJDUMP} could not read ${LIBRARY}")
    endif()
    if(NOT table MATCHES "Magic[ \t]+020b")
        message(FATAL_ERROR "${LIBRARY} is not a PE32+ (64-bit) image")
    endif()
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\][^\n]*\n)*)" section "${table}")
    string(REGEX MATCHALL "\\[[ 0-9]+\\] [^\n]+" rows "${CMAKE_MATCH_1}")
    set(exported "")
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "^\\[[ 0-9]+\\] " "" name "${row}")
        list(APPEND exported "${name}")
    endforeach()

else()
    message(FATAL_ERROR "FORMAT must be elf or pe")
endif()

list(SORT exported)
if(NOT exported STREQUAL expected)
    message(FATAL_ERROR "${LIBRARY} exports:\n  ${exported}\nexpected exactly:\n  ${expected}")
endif()
message(STATUS "${LIBRARY} exports exactly the eight entry points")
