# Fails if any of the driver's object files holds writable data: the
# driver keeps no mutable global state. Read-only data that needs only
# load-time relocation (.data.rel.ro) is fine.
#   cmake -DOBJDUMP=... "-DOBJECTS=a.o;b.o" -P CheckNoWritableData.cmake

string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
foreach(object IN LISTS OBJECTS)
    execute_process(COMMAND ${OBJDUMP} -h ${object} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${OBJDUMP} could not read ${object}")
    endif()
    string(REGEX MATCHALL "\n *[0-9]+ [^ \n]+ +[0-9a-fA-F]+" rows "${headers}")
    foreach(row IN LISTS rows)
        string(REGEX REPLACE "^\n *[0-9]+ ([^ ]+) +([0-9a-fA-F]+)$" "\\1;\\2" fields "${row}")
        list(GET fields 0 section)
        list(GET fields 1 size)
        if(section MATCHES "^\\.(data|bss|tdata|tbss)" AND NOT section MATCHES "^\\.data\\.rel\\.ro"
           AND NOT size MATCHES "^0+$")
            message(FATAL_ERROR "${object} has writable section ${section} of 0x${size} bytes")
        endif()
    endforeach()
endforeach()
message(STATUS "no writable data in the driver's objects")
