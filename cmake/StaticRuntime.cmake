# With mingw-w64, links the GCC runtime (libgcc, libstdc++, winpthread) into
# a target, so that it needs no DLL beside it but the system's own.
function(zelvo_static_runtime target)
    if(MINGW)
        target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static)
    endif()
endfunction()
