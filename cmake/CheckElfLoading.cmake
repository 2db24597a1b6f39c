# Checks how the Linux library is found and loaded: its SONAME, read-only
# relocations after loading (GNU_RELRO) and binding at load time (BIND_NOW).
#   cmake -DREADELF=... -DLIBRARY=... -DSONAME=... -P CheckElfLoading.cmake

include(${CMAKE_CURRENT_LIST_DIR}/BinaryTools.cmake)

run(${READELF} -dlW ${LIBRARY})
set(table "${run_output}")
elf_dynamic("${table}" SONAME soname)
if(NOT soname)
    message(FATAL_ERROR "${LIBRARY} has no SONAME")
endif()
if(NOT soname STREQUAL SONAME)
    message(FATAL_ERROR "${LIBRARY} has the SONAME ${soname}, not ${SONAME}")
endif()
if(NOT table MATCHES "\n +GNU_RELRO ")
    message(FATAL_ERROR "${LIBRARY} has no GNU_RELRO segment")
endif()
if(NOT table MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT table MATCHES "\\(FLAGS_1\\)[^\n]*[ :]NOW")
    message(FATAL_ERROR "${LIBRARY} is not bound at load time (no BIND_NOW)")
endif()
message(STATUS "${LIBRARY}: SONAME ${SONAME}, full RELRO, bound at load time")
