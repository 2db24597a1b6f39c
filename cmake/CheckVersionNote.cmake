# Checks that the Linux library tells its version in the file: a note of
# owner "zelvodll", type 1 (NT_VERSION to readelf), whose description is
# the version text with its NUL, in a note segment of the loaded image.
#   cmake -DREADELF=... -DLIBRARY=... -DVERSION=... -P CheckVersionNote.cmake

include(${CMAKE_CURRENT_LIST_DIR}/BinaryTools.cmake)

run(${READELF} -nW ${LIBRARY})
# GNU readelf gives the description data on the note's line, LLVM's on the
# next.
string(REGEX MATCHALL "\n +zelvodll +0x[0-9a-f]+[^\n]*(\n +description data:[^\n]*)?" notes "${run_output}")
list(LENGTH notes count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "${LIBRARY} has ${count} notes of owner zelvodll, not one:\n${run_output}")
endif()
string(HEX "${VERSION}" hex)
string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}00")
string(STRIP "${bytes}" bytes)
if(NOT notes MATCHES "0x[0-9a-f]+[ \t]+NT_VERSION \\(version\\)[ \t\n]+description data: ${bytes} *$")
    message(FATAL_ERROR "${LIBRARY}'s zelvodll note is not of type 1 holding '${VERSION}' (${bytes}):${notes}")
endif()
# The segments in order, then which sections each holds.
run(${READELF} -lW ${LIBRARY})
string(REGEX MATCH "Program Headers:\n.*\n\n" headers "${run_output}")
string(REGEX MATCHALL "\n  [A-Z][A-Z_]+ +0x" types "${headers}")
set(note_segments "")
set(index 0)
foreach(type IN LISTS types)
    if(type MATCHES "^\n  NOTE ")
        list(APPEND note_segments ${index})
    endif()
    math(EXPR index "${index} + 1")
endforeach()
set(in_note_segment NO)
foreach(segment IN LISTS note_segments)
    if(segment LESS 10)
        set(segment 0${segment})
    endif()
    if(run_output MATCHES "\n +${segment} +[^\n]*\\.note\\.zelvodll")
        set(in_note_segment YES)
    endif()
endforeach()
if(NOT in_note_segment)
    message(FATAL_ERROR "${LIBRARY}'s version note is in no note segment:\n${run_output}")
endif()
message(STATUS "${LIBRARY}: version note zelvodll ${VERSION}")
