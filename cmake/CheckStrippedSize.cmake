# Fails when a library, stripped, is larger than a limit.
#   cmake -DSTRIP=... -DLIBRARY=... -DWORK=... -DLIMIT=bytes -P CheckStrippedSize.cmake

include(${CMAKE_CURRENT_LIST_DIR}/RunChecked.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${LIBRARY} NAME)
run(${STRIP} -o ${WORK}/${name} ${LIBRARY})
file(SIZE ${WORK}/${name} size)
if(size GREATER LIMIT)
    message(FATAL_ERROR "${name} stripped is ${size} bytes, more than ${LIMIT}")
endif()
message(STATUS "${name} stripped is ${size} bytes (at most ${LIMIT})")
