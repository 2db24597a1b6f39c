# Writes a DLL's module-definition file from its export table and makes
# from it an import library that both an MSVC-style linker (lld-link,
# link.exe) and mingw-w64's ld take.
#   cmake -DOBJDUMP=... -DDLLTOOL=... -DDLL=... -DDEF=... -DLIB=... -P ImportLibrary.cmake

include(${CMAKE_CURRENT_LIST_DIR}/BinaryTools.cmake)

run(${OBJDUMP} -p ${DLL})
pe_exports("${run_output}" names)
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
