# The same bytes from every build of one commit, wherever it is checked out
# and whenever it is built, and a record of what they were built from.
#
# What the sources are (cmake/SourceState.cmake), decided when CMake
# configures: ZELVO_SOURCE_COMMIT, ZELVO_SOURCE_CHANGES ("clean" or
# otherwise), ZELVO_SOURCE_KIND and ZELVO_SOURCE_DETAIL. Any tree builds;
# only scripts/release refuses one that is not clean.
#
# ZELVO_SOURCE_DATE_EPOCH, the one time a build may write (into the release
# zip): in a tree from `git archive`, the archived commit's time; else
# SOURCE_DATE_EPOCH from the environment when set, else the last commit's
# time, else the time of the top-level CMakeLists.txt.

include(${CMAKE_CURRENT_LIST_DIR}/SourceState.cmake)
zelvo_source_state(${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
set(ZELVO_SOURCE_KIND "${zelvo_source_kind}")
set(ZELVO_SOURCE_COMMIT "${zelvo_source_commit}")
set(ZELVO_SOURCE_CHANGES "${zelvo_source_changes}")
set(ZELVO_SOURCE_DETAIL "${zelvo_source_detail}")
message(STATUS "Sources: ${ZELVO_SOURCE_KIND}, commit ${ZELVO_SOURCE_COMMIT}, ${ZELVO_SOURCE_CHANGES}")

# The same facts as the binaries' version resources and the SPDX document
# give them: ZELVO_PRODUCT_VERSION is the version with the commit and the
# tree's state as build metadata (1.3.0+g<commit>, 1.3.0+g<commit>.dirty
# for local changes, .unknown where the state is not known, 1.3.0+unknown
# without a commit); ZELVO_PRIVATE_BUILD says what differs from the commit
# ("" for a clean tree).
if(ZELVO_SOURCE_COMMIT MATCHES "^[0-9a-f]+$")
    set(ZELVO_PRODUCT_VERSION "${PROJECT_VERSION}+g${ZELVO_SOURCE_COMMIT}")
    if(ZELVO_SOURCE_CHANGES STREQUAL "local changes")
        string(APPEND ZELVO_PRODUCT_VERSION ".dirty")
    elseif(NOT ZELVO_SOURCE_CHANGES STREQUAL "clean")
        string(APPEND ZELVO_PRODUCT_VERSION ".unknown")
    endif()
else()
    set(ZELVO_PRODUCT_VERSION "${PROJECT_VERSION}+unknown")
endif()
if(ZELVO_SOURCE_CHANGES STREQUAL "clean")
    set(ZELVO_PRIVATE_BUILD "")
elseif(ZELVO_SOURCE_DETAIL)
    set(ZELVO_PRIVATE_BUILD "${ZELVO_SOURCE_CHANGES}: ${ZELVO_SOURCE_DETAIL}")
else()
    set(ZELVO_PRIVATE_BUILD "${ZELVO_SOURCE_CHANGES}")
endif()

if(ZELVO_SOURCE_KIND STREQUAL "git archive")
    set(zelvo_epoch "${zelvo_source_time}")
    set(zelvo_epoch_from "the archived commit")
    if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL zelvo_epoch)
        message(STATUS "SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH} from the environment is not used: "
                       "an archive's files carry the archived commit's time")
    endif()
elseif(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(zelvo_epoch "$ENV{SOURCE_DATE_EPOCH}")
    set(zelvo_epoch_from "SOURCE_DATE_EPOCH")
elseif(zelvo_source_time MATCHES "^[0-9]+$")
    set(zelvo_epoch "${zelvo_source_time}")
    set(zelvo_epoch_from "the last commit")
else()
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt zelvo_epoch "%s" UTC)
    set(zelvo_epoch_from "the time of CMakeLists.txt")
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
