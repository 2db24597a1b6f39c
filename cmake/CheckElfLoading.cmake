# Checks how the Linux library is found and loaded: its SONAME, read-only
# relocations after loading (GNU_RELRO) and binding at load time (BIND_NOW).
#   cmake -DREADELF=... -DLIBRARY=... -DSONAME=... -P CheckElfLoading.cmake

execute_process(COMMAND ${READELF} -dlW ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${READELF} could not read ${LIBRARY}")
endif()
if(NOT table MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]+)\\]")
    message(FATAL_ERROR "${LIBRARY} has no SONAME")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL SONAME)
    message(FATAL_ERROR "${LIBRARY} has the SONAME ${CMAKE_MATCH_1}, not ${SONAME}")
endif()
if(NOT table MATCHES "\n +GNU_RELRO ")
    message(FATAL_ERROR "${LIBRARY} has no GNU_RELRO segment")
endif()
if(NOT table MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT table MATCHES "\\(FLAGS_1\\)[^\n]*[ :]NOW")
    message(FATAL_ERROR "${LIBRARY} is not bound at load time (no BIND_NOW)")
endif()
message(STATUS "${LIBRARY}: SONAME ${SONAME}, full RELRO, bound at load time")
