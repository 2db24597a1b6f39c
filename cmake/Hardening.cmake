# What the toolchains offer against exploits of the shipped binaries.
#
# PE (mingw-w64): a relocatable image at a high-entropy address (ASLR),
# data pages never executable (DEP), and programs Terminal Server aware.
# These are GNU ld's defaults today; set here, they stay when a default
# changes.
#
# zelvo_control_flow_protection(core library): on x86-64 Linux, every
# indirect branch target marked (IBT) and returns kept to a shadow stack
# (SHSTK), with the notes that let the loader turn both on. The notes
# survive the link only when every object in it has them; glibc's _init
# and _fini stubs (crti.o, crtn.o) lack them on Debian 12, and the library
# needs neither, so it links without the start files, and -z defs proves
# nothing they gave was missed.

if(MINGW)
    add_link_options(LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)
    string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,--tsaware")
endif()

function(zelvo_control_flow_protection core library)
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64"
       AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT ZELVO_SANITIZE)
        target_compile_options(${core} PRIVATE -fcf-protection=full)
        target_compile_options(${library} PRIVATE -fcf-protection=full)
        target_link_options(${library} PRIVATE -fcf-protection=full -nostartfiles -Wl,-z,defs)
    endif()
endfunction()
