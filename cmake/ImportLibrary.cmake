# Writes a DLL's module-definition file from its export table and makes
# from it an import library that both an MSVC-style linker (lld-link,
# link.exe) and mingw-w64's ld take.
#   cmake -DOBJDUMP=... -DDLLTOOL=... -DDLL=... -DDEF=... -DLIB=... -P ImportLibrary.cmake

include(${CMAKE_CURRENT_LIST_DIR}/RunChecked.cmake)

run(${OBJDUMP} -p ${DLL})
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\][^\n]*\n)*)" section "${run_output}")
string(REGEX MATCHALL "\\[[ 0-9]+\\] [^\n]+" rows "${CMAKE_MATCH_1}")
set(names "")
foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\\[[ 0-9]+\\] " "" name "${row}")
    list(APPEND names "${name}")
endforeach()
if(NOT names)
    message(FATAL_ERROR "${DLL} exports nothing")
endif()
list(SORT names)

get_filename_component(dll_name ${DLL} NAME)
set(text "LIBRARY ${dll_name}\nEXPORTS\n")
foreach(name IN LISTS names)
    string(APPEND text "    ${name}\n")
endforeach()
file(WRITE ${DEF} "${text}")
file(REMOVE ${LIB})
run(${DLLTOOL} -m i386:x86-64 -d ${DEF} -l ${LIB})
