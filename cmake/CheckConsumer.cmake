# Installs a build tree into an empty prefix and builds the consumer example
# against the installed tree alone: through find_package, and through
# pkg-config when it is there; and the loader example with the installed
# header. Then runs what it built and the installed bench host.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK=... -DGENERATOR=... -DC_COMPILER=...
#         -DVERSION=... [-DPKG_CONFIG=...] -P CheckConsumer.cmake

include(${CMAKE_CURRENT_LIST_DIR}/RunChecked.cmake)

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE config ${prefix}/*/zelvodllConfig.cmake)
file(GLOB_RECURSE pc ${prefix}/*/zelvodll.pc)
# The library by its SONAME, beside the development link and the file itself.
string(REGEX REPLACE "^([0-9]+)\\..*" "\\1" major "${VERSION}")
file(GLOB_RECURSE library ${prefix}/*/libzelvodll.so.${major})
foreach(needed config pc library)
    if(NOT ${needed})
        message(FATAL_ERROR "the installed tree has no ${needed} file")
    endif()
endforeach()
foreach(file include/zelvodll.h share/doc/zelvodll/README.md)
    if(NOT EXISTS ${prefix}/${file})
        message(FATAL_ERROR "the installed tree has no ${file}")
    endif()
endforeach()
get_filename_component(libdir ${library} DIRECTORY)
foreach(name libzelvodll.so libzelvodll.so.${VERSION})
    if(NOT EXISTS ${libdir}/${name})
        message(FATAL_ERROR "the installed tree has no ${name} beside libzelvodll.so.${major}")
    endif()
endforeach()

# find_package, with nothing but the installed tree to find it in.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/consumer -B ${WORK}/build -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${WORK}/build/zelvodll_consumer)
if(NOT run_output MATCHES "^zelvodll ${VERSION}: ")
    message(FATAL_ERROR "the consumer printed:\n${run_output}")
endif()
message(STATUS "find_package consumer: ${run_output}")

# The loader sample with its own CMake file, given only the installed
# header, loads the installed library by path.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/loader -B ${WORK}/loader -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DZELVODLL_INCLUDE_DIR=${prefix}/include)
run(${CMAKE_COMMAND} --build ${WORK}/loader)
run(${WORK}/loader/zelvodll_loader ${library})
if(NOT run_output MATCHES "FF 01 00 07 00 05 0D  go to preset 5\n.*4 frames")
    message(FATAL_ERROR "the loader printed:\n${run_output}")
endif()
message(STATUS "loader: ${run_output}")

# pkg-config, from where the installed file lies.
if(PKG_CONFIG)
    get_filename_component(pcdir ${pc} DIRECTORY)
    run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} ${PKG_CONFIG} --modversion zelvodll)
    string(STRIP "${run_output}" modversion)
    if(NOT modversion STREQUAL VERSION)
        message(FATAL_ERROR "pkg-config gives version ${modversion}, not ${VERSION}")
    endif()
    run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} ${PKG_CONFIG} --cflags --libs zelvodll)
    separate_arguments(flags UNIX_COMMAND "${run_output}")
    run(${C_COMPILER} ${SOURCE_DIR}/examples/consumer/main.c ${flags} -o ${WORK}/pkg-config-consumer)
    run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK}/pkg-config-consumer)
    message(STATUS "pkg-config consumer: ${run_output}")
endif()

# The installed bench host finds and drives the installed library.
if(EXISTS ${prefix}/bin/zelvo-host)
    run(${prefix}/bin/zelvo-host info)
    if(NOT run_output MATCHES "model: Pelco Spectra D-Protocol")
        message(FATAL_ERROR "the installed zelvo-host printed:\n${run_output}")
    endif()
endif()

# The installed conformance checker passes the installed library.
if(EXISTS ${prefix}/bin/zelvodll-check)
    run(${prefix}/bin/zelvodll-check ${library})
endif()
