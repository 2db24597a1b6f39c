# Compiles a C file that uses all of the public header in every language a
# host may write in, every warning an error: C89, C99, C11, C++11 and C++20,
# and with clang in MSVC mode too; a 32-bit Windows build must stop.
#   cmake -DC_COMPILER=... -DCXX_COMPILER=... [-DCLANG=...] -DSOURCE=... "-DINCLUDES=a|b"
#         -P CheckHeaderLanguages.cmake

string(REPLACE "|" ";" INCLUDES "${INCLUDES}")
set(flags -Wall -Wextra -pedantic -Werror -fsyntax-only)
foreach(directory IN LISTS INCLUDES)
    list(APPEND flags -I${directory})
endforeach()

set(failures "")
# compile(NAME COMMAND...): the source must compile without a word.
function(compile name)
    execute_process(COMMAND ${ARGN} ${flags} ${SOURCE} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(failed OR NOT "${out}${err}" STREQUAL "")
        set(failures "${failures}\n${name}:\n${out}${err}" PARENT_SCOPE)
    else()
        message(STATUS "${name}: clean")
    endif()
endfunction()

foreach(standard c89 c99 c11)
    compile(${standard} ${C_COMPILER} -x c -std=${standard})
endforeach()
foreach(standard c++11 c++20)
    compile(${standard} ${CXX_COMPILER} -x c++ -std=${standard})
endforeach()
if(CLANG)
    set(msvc --target=x86_64-pc-windows-msvc -fms-compatibility)
    compile("MSVC mode, C" ${CLANG} ${msvc} -x c)
    compile("MSVC mode, C++20" ${CLANG} ${msvc} -x c++ -std=c++20)
    execute_process(COMMAND ${CLANG} --target=i686-pc-windows-msvc -fms-compatibility ${flags} ${SOURCE}
        RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT failed OR NOT err MATCHES "64-bit library")
        set(failures "${failures}\n32-bit Windows: the header did not stop the build:\n${out}${err}")
    else()
        message(STATUS "32-bit Windows: stopped by the header")
    endif()
endif()

if(failures)
    message(FATAL_ERROR "the header does not compile cleanly:${failures}")
endif()
