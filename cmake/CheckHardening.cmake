# Reads the hardening the toolchains offer out of the built binaries.
#   ELF: cmake -DREADELF=... -DFORMAT=elf -DBINARIES=lib... -P CheckHardening.cmake
#        IBT and SHSTK in the x86 feature note.
#   PE:  cmake -DOBJDUMP=... -DFORMAT=pe -DBINARIES=a.dll|b.exe -P CheckHardening.cmake
#        ASLR with high entropy and relocations to apply it, DEP, and
#        Terminal Server awareness for programs.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/RunChecked.cmake)

string(REPLACE "|" ";" binaries "${BINARIES}")
foreach(binary IN LISTS binaries)
    get_filename_component(name ${binary} NAME)
    if(FORMAT STREQUAL "elf")
        run(${READELF} -nW ${binary})
        if(NOT run_output MATCHES "x86 feature: IBT, SHSTK")
            message(FATAL_ERROR "${name} has no IBT and SHSTK note:\n${run_output}")
        endif()
        message(STATUS "${name}: IBT, SHSTK")
        continue()
    endif()
    run(${OBJDUMP} -p -h ${binary})
    set(expected HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT)
    if(name MATCHES "\\.exe$")
        list(APPEND expected TERMINAL_SERVICE_AWARE)
    endif()
    if(NOT run_output MATCHES "\nDllCharacteristics\t[0-9a-f]+\n((\t+[A-Z_]+\n)*)")
        message(FATAL_ERROR "${name}: no DllCharacteristics in\n${run_output}")
    endif()
    string(REGEX MATCHALL "[A-Z_]+" set_flags "${CMAKE_MATCH_1}")
    foreach(flag IN LISTS expected)
        if(NOT flag IN_LIST set_flags)
            message(FATAL_ERROR "${name}: DllCharacteristics ${set_flags} lack ${flag}")
        endif()
    endforeach()
    if(NOT run_output MATCHES "\n +[0-9]+ \\.reloc ")
        message(FATAL_ERROR "${name} has no .reloc section: its base cannot move")
    endif()
    message(STATUS "${name}: ${set_flags}, relocatable")
endforeach()
