# zelvo_version_resource(target "description"): on Windows, gives a DLL or
# program the version resource shown in its file properties: the product,
# the description, the copyright and licence, the header's version as file
# version, and as product version that version with the commit and the
# tree's state (ZELVO_PRODUCT_VERSION); for sources that are not a clean
# commit, PrivateBuild says what differs and the private-build flag is set.
function(zelvo_version_resource target description)
    if(NOT WIN32)
        return()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
        set(zelvo_file_type VFT_DLL)
        set(suffix .dll)
    else()
        set(zelvo_file_type VFT_APP)
        set(suffix .exe)
    endif()
    get_target_property(prefix ${target} PREFIX)
    if(NOT prefix)
        set(prefix "")
    endif()
    set(zelvo_internal_name ${prefix}${target})
    set(zelvo_file_name ${zelvo_internal_name}${suffix})
    set(zelvo_description "${description}")
    if(ZELVO_PRIVATE_BUILD STREQUAL "")
        set(zelvo_file_flags 0)
        set(zelvo_private_build_line "")
    else()
        # A resource script's string: a quote doubled, a backslash escaped.
        string(REPLACE "\\" "\\\\" private_build "${ZELVO_PRIVATE_BUILD}")
        string(REPLACE "\"" "\"\"" private_build "${private_build}")
        set(zelvo_file_flags VS_FF_PRIVATEBUILD)
        set(zelvo_private_build_line "            VALUE \"PrivateBuild\", \"${private_build}\\0\"")
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
endfunction()
