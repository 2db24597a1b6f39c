# Installs a build tree into an empty prefix and builds the consumer example
# against the installed tree alone: through find_package, and through
# pkg-config when it is there. Then runs what it built and the installed
# bench host.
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
