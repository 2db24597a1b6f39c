# The same bytes from every build of one commit, wherever it is checked out
# and whenever it is built.
#
# ZELVO_SOURCE_DATE_EPOCH, the one time a build may write (into the release
# zip), is decided here at configure time: SOURCE_DATE_EPOCH from the
# environment when set, else the last commit's time, else (a tree without
# git, such as an unpacked `git archive`, whose files carry the commit's
# time) the time of the top-level CMakeLists.txt.
#
# The source and build folders are mapped out of every object, and GCC's PE
# linker writes no time stamp. zelvo_strip_at_link(target) links a program
# or library that ships without symbols: stripping afterwards would write a
# new time stamp into a PE file.

find_package(Git QUIET)
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(zelvo_epoch "$ENV{SOURCE_DATE_EPOCH}")
    set(zelvo_epoch_from "SOURCE_DATE_EPOCH")
else()
    set(zelvo_epoch "")
    if(GIT_EXECUTABLE)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE zelvo_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE zelvo_git_failed ERROR_QUIET)
        if(zelvo_git_failed)
            set(zelvo_epoch "")
        endif()
        set(zelvo_epoch_from "the last commit")
    endif()
    if(NOT zelvo_epoch MATCHES "^[0-9]+$")
        file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt zelvo_epoch "%s" UTC)
        set(zelvo_epoch_from "the time of CMakeLists.txt")
    endif()
endif()
if(NOT zelvo_epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be whole seconds since 1970, not '${zelvo_epoch}'")
endif()
set(ZELVO_SOURCE_DATE_EPOCH ${zelvo_epoch})
message(STATUS "Build time for the release files: ${ZELVO_SOURCE_DATE_EPOCH} (from ${zelvo_epoch_from})")

if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
    # The build folder last: when it lies inside the source folder, its own
    # mapping is the one that applies.
    foreach(zelvo_map ${PROJECT_SOURCE_DIR}=. ${PROJECT_BINARY_DIR}=build)
        add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${zelvo_map}>
            $<$<COMPILE_LANGUAGE:C,CXX>:-fdebug-prefix-map=${zelvo_map}>)
    endforeach()
endif()

if(MINGW)
    add_link_options(LINKER:--no-insert-timestamp)
endif()

function(zelvo_strip_at_link target)
    if(WIN32 AND CMAKE_C_COMPILER_ID STREQUAL "GNU")
        target_link_options(${target} PRIVATE -s)
    endif()
endfunction()
