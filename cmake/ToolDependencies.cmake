# Third-party libraries of the bench tools, as Debian installs them:
# pugixml (the capability document), Boost.Beast on Asio, qrcodegen (the
# C++ QR code generator) and nlohmann-json (the control panel). Debian ships
# pugixml and qrcodegen as Linux libraries only, so the Windows cross build
# compiles Debian's own source packages of the same versions, which
# scripts/install-deps unpacks outside the repository
# (ZELVO_WINDOWS_DEPS_DIR). Each gives an imported target: zelvo::pugixml,
# zelvo::beast, zelvo::qrcodegen, zelvo::json.

if(CMAKE_CROSSCOMPILING AND WIN32)
    # nlohmann-json and Boost are headers only; /usr/include itself would
    # bring the Linux system headers along, so the cross build sees just
    # their folders, each in a directory of its own.
    set(json_include ${PROJECT_BINARY_DIR}/cross-include)
    file(MAKE_DIRECTORY ${json_include})
    file(CREATE_LINK /usr/include/nlohmann ${json_include}/nlohmann SYMBOLIC)
    add_library(zelvo_json INTERFACE)
    target_include_directories(zelvo_json SYSTEM INTERFACE ${json_include})
    add_library(zelvo::json ALIAS zelvo_json)

    set(boost_include ${PROJECT_BINARY_DIR}/cross-include-boost)
    file(MAKE_DIRECTORY ${boost_include})
    file(CREATE_LINK /usr/include/boost ${boost_include}/boost SYMBOLIC)
    add_library(zelvo_beast INTERFACE)
    target_include_directories(zelvo_beast SYSTEM INTERFACE ${boost_include})
    # Windows 10's socket calls, and Windows sockets.
    target_compile_definitions(zelvo_beast INTERFACE _WIN32_WINNT=0x0A00)
    target_link_libraries(zelvo_beast INTERFACE ws2_32 mswsock)
    add_library(zelvo::beast ALIAS zelvo_beast)

    set(ZELVO_WINDOWS_DEPS_DIR /usr/local/src/zelvo-windows-deps CACHE PATH
        "Debian source packages of pugixml and qrcodegen for the Windows build")
    set(pugixml_src ${ZELVO_WINDOWS_DEPS_DIR}/pugixml/src)
    set(qrcodegen_src ${ZELVO_WINDOWS_DEPS_DIR}/qrcodegen/cpp)
    if(NOT EXISTS ${pugixml_src}/pugixml.cpp OR NOT EXISTS ${qrcodegen_src}/qrcodegen.cpp)
        message(FATAL_ERROR "The Windows build needs the sources of pugixml and qrcodegen in "
                            "${ZELVO_WINDOWS_DEPS_DIR}: run scripts/install-deps")
    endif()
    add_library(zelvo_pugixml STATIC ${pugixml_src}/pugixml.cpp)
    target_include_directories(zelvo_pugixml SYSTEM PUBLIC ${pugixml_src})
    add_library(zelvo::pugixml ALIAS zelvo_pugixml)

    add_library(zelvo_qrcodegen STATIC ${qrcodegen_src}/qrcodegen.cpp)
    target_include_directories(zelvo_qrcodegen SYSTEM PUBLIC ${qrcodegen_src})
    add_library(zelvo::qrcodegen ALIAS zelvo_qrcodegen)
else()
    find_package(nlohmann_json 3 REQUIRED CONFIG)
    add_library(zelvo::json ALIAS nlohmann_json::nlohmann_json)

    find_package(pugixml REQUIRED CONFIG)
    if(TARGET pugixml::pugixml)
        add_library(zelvo::pugixml ALIAS pugixml::pugixml)
    else()
        add_library(zelvo::pugixml ALIAS pugixml)
    endif()

    find_path(ZELVO_BOOST_INCLUDE boost/beast.hpp)
    if(NOT ZELVO_BOOST_INCLUDE)
        message(FATAL_ERROR "No Boost.Beast (apt-get install libboost-dev)")
    endif()
    add_library(zelvo_beast INTERFACE)
    target_include_directories(zelvo_beast SYSTEM INTERFACE ${ZELVO_BOOST_INCLUDE})
    find_package(Threads REQUIRED)
    target_link_libraries(zelvo_beast INTERFACE Threads::Threads)
    add_library(zelvo::beast ALIAS zelvo_beast)

    find_package(PkgConfig REQUIRED)
    pkg_check_modules(ZELVO_QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
    add_library(zelvo::qrcodegen ALIAS PkgConfig::ZELVO_QRCODEGEN)
endif()
