# SPDX-License-Identifier: MIT
# Installs the build tree into a fresh prefix, then builds and runs a consumer
# against it, once through the CMake package and once through pkg-config.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -DLIBDIR=lib -DLIBRARY=... -P run.cmake
# LIBDIR is the build's CMAKE_INSTALL_LIBDIR (lib/x86_64-linux-gnu for Debian),
# LIBRARY the library's installed name (libqorvmustache.so.6 or libqorvmustache.a).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(expected "engine: a &amp; b\nfile: c &lt; d\n")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file ${LIBDIR}/${LIBRARY} include/qorvmustache/engine.hpp include/qorvmustache/qorvmustache.hpp
             ${LIBDIR}/pkgconfig/qorvmustache.pc ${LIBDIR}/cmake/qorvmustache/qorvmustacheConfig.cmake bin/qorvmustache
             share/man/man1/qorvmustache.1)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} is not installed")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "CMake consumer printed:\n${output}")
endif()

set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
# Absolute paths, those of the prefix given when installing.
run(pkg-config --variable=libdir qorvmustache)
if(NOT output STREQUAL "${prefix}/${LIBDIR}\n")
  message(FATAL_ERROR "qorvmustache.pc says libdir=${output}")
endif()
run(pkg-config --cflags --libs qorvmustache)
string(STRIP "${output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++17 ${SOURCE_DIR}/main.cpp ${flags} -Wl,-rpath,${prefix}/${LIBDIR} -o ${WORK_DIR}/pkgconfig-consumer)
run(${WORK_DIR}/pkgconfig-consumer)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "pkg-config consumer printed:\n${output}")
endif()
