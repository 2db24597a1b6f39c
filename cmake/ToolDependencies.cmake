# Third-party libraries of the bench tools, as Debian installs them:
# pugixml (the capability document), cpp-httplib and nlohmann-json (the
# control panel). Debian ships pugixml and cpp-httplib as Linux libraries
# only, so the Windows cross build compiles Debian's own source packages of
# the same versions, which scripts/install-deps unpacks outside the
# repository (ZELVO_WINDOWS_DEPS_DIR). Each gives an imported target:
# zelvo::pugixml, zelvo::httplib, zelvo::json.

if(CMAKE_CROSSCOMPILING AND WIN32)
    # nlohmann-json is headers only; /usr/include itself would bring the
    # Linux system headers along, so the cross build sees just its folder.
    set(json_include ${PROJECT_BINARY_DIR}/cross-include)
    file(MAKE_DIRECTORY ${json_include})
    file(CREATE_LINK /usr/include/nlohmann ${json_include}/nlohmann SYMBOLIC)
    add_library(zelvo_json INTERFACE)
    target_include_directories(zelvo_json SYSTEM INTERFACE ${json_include})
    add_library(zelvo::json ALIAS zelvo_json)

    set(ZELVO_WINDOWS_DEPS_DIR /usr/local/src/zelvo-windows-deps CACHE PATH
        "Debian source packages of pugixml and cpp-httplib for the Windows build")
    set(pugixml_src ${ZELVO_WINDOWS_DEPS_DIR}/pugixml/src)
    set(httplib_src ${ZELVO_WINDOWS_DEPS_DIR}/cpp-httplib)
    if(NOT EXISTS ${pugixml_src}/pugixml.cpp OR NOT EXISTS ${httplib_src}/httplib.h)
        message(FATAL_ERROR "The Windows build needs the sources of pugixml and cpp-httplib in "
                            "${ZELVO_WINDOWS_DEPS_DIR}: run scripts/install-deps")
    endif()
    add_library(zelvo_pugixml STATIC ${pugixml_src}/pugixml.cpp)
    target_include_directories(zelvo_pugixml SYSTEM PUBLIC ${pugixml_src})
    add_library(zelvo::pugixml ALIAS zelvo_pugixml)

    # The whole single header: declarations and implementation.
    add_library(zelvo_httplib INTERFACE)
    target_include_directories(zelvo_httplib SYSTEM INTERFACE ${httplib_src})
    # Vista's socket calls (inet_pton, WSAPoll) and Windows sockets.
    target_compile_definitions(zelvo_httplib INTERFACE _WIN32_WINNT=0x0A00)
    target_link_libraries(zelvo_httplib INTERFACE ws2_32 crypt32)
    add_library(zelvo::httplib ALIAS zelvo_httplib)
else()
    find_package(nlohmann_json 3 REQUIRED CONFIG)
    add_library(zelvo::json ALIAS nlohmann_json::nlohmann_json)

    find_package(pugixml REQUIRED CONFIG)
    if(TARGET pugixml::pugixml)
        add_library(zelvo::pugixml ALIAS pugixml::pugixml)
    else()
        add_library(zelvo::pugixml ALIAS pugixml)
    endif()

    # Debian splits cpp-httplib into a declarations header and a shared
    # library; the header's defines must match how the library was built.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(ZELVO_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    add_library(zelvo::httplib ALIAS PkgConfig::ZELVO_HTTPLIB)
endif()
