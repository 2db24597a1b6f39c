# Checks that a static library defines each of the given functions.
#   cmake -DNM=... -DARCHIVE=... -DSYMBOLS=name,name,... -P CheckDefinedSymbols.cmake
# The visibility test probes these names in the built driver; if one were
# renamed away, that probe would pass for nothing.
execute_process(COMMAND ${NM} --defined-only ${ARCHIVE} OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${NM} could not read ${ARCHIVE}")
endif()
string(REPLACE "," ";" symbols "${SYMBOLS}")
foreach(symbol IN LISTS symbols)
    if(NOT table MATCHES "[0-9a-fA-F]+ T ${symbol}\n")
        message(FATAL_ERROR "${ARCHIVE} does not define ${symbol}")
    endif()
endforeach()
message(STATUS "${ARCHIVE} defines all ${SYMBOLS}")
