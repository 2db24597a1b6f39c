# One strict warning set for the project's own targets (not for third-party
# sources built alongside): link zelvo_warnings to use it.
add_library(zelvo_warnings INTERFACE)
if(MSVC)
    target_compile_options(zelvo_warnings INTERFACE /W4 $<$<BOOL:${ZELVO_WERROR}>:/WX>)
else()
    target_compile_options(zelvo_warnings INTERFACE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
        $<$<BOOL:${ZELVO_WERROR}>:-Werror>)
endif()
