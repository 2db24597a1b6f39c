# Builds the DLL from two copies of the sources at different paths, in two
# build folders, one after the other, and checks the two DLLs are the same
# bytes, carry no time stamp (file header, export directory) and neither
# folder's path.
#   cmake -DSOURCE_DIR=... -DWORK=... -DGENERATOR=... -DOBJDUMP=... -P CheckReproducibleBuild.cmake

include(${CMAKE_CURRENT_LIST_DIR}/RunChecked.cmake)

find_program(mingw_cxx x86_64-w64-mingw32-g++-posix)
if(NOT mingw_cxx OR NOT OBJDUMP)
    message(STATUS "skipped: no mingw-w64 toolchain")
    return()
endif()

# The folders' names as regular expressions that match them literally.
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" source_pattern "${SOURCE_DIR}")
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" work_pattern "${WORK}")

file(REMOVE_RECURSE ${WORK})
set(trees ${WORK}/a ${WORK}/second-tree/deeper)
set(dlls "")
foreach(tree IN LISTS trees)
    # A copy keeps the files' times, as a clone of one commit would
    # agree on its last commit's.
    file(COPY ${SOURCE_DIR}/ DESTINATION ${tree}/src REGEX "^${source_pattern}/(build[^/]*|\\.git)$" EXCLUDE)
    run(${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH
        ${CMAKE_COMMAND} -S ${tree}/src -B ${tree}/build -G ${GENERATOR}
        -DCMAKE_TOOLCHAIN_FILE=${tree}/src/cmake/mingw-w64-x86_64.cmake -DBUILD_TESTING=OFF
        -DZELVO_BUILD_TOOLS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
    run(${CMAKE_COMMAND} --build ${tree}/build --target zelvodll -j 2)
    set(dll ${tree}/build/bin/zelvodll.dll)
    list(APPEND dlls ${dll})

    run(${OBJDUMP} -p ${dll})
    if(NOT run_output MATCHES "\nTime/Date[ \t]+Thu Jan  1 00:00:00 1970\n")
        string(REGEX MATCH "\nTime/Date[^\n]*" stamp "${run_output}")
        message(FATAL_ERROR "${dll} carries a link time:${stamp}")
    endif()
    if(NOT run_output MATCHES "\nTime/Date stamp[ \t]+0\n")
        message(FATAL_ERROR "${dll}'s export directory carries a time")
    endif()
    file(STRINGS ${dll} paths REGEX "${work_pattern}")
    if(paths)
        message(FATAL_ERROR "${dll} names its build's folders:\n${paths}")
    endif()
endforeach()

list(GET dlls 0 first)
list(GET dlls 1 second)
file(SHA256 ${first} first_sum)
file(SHA256 ${second} second_sum)
if(NOT first_sum STREQUAL second_sum)
    message(FATAL_ERROR "the two builds differ: ${first} ${first_sum}, ${second} ${second_sum}")
endif()
message(STATUS "both builds: zelvodll.dll ${first_sum}")
