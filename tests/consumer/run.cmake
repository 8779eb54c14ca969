# SPDX-License-Identifier: MIT
# Installs the build tree into a fresh prefix, then builds and runs consumers
# against it, each once through the CMake package and once through pkg-config:
# the engine's consumer (qorvmustache::engine, qorvmustache-engine.pc) always,
# and with the front end the full one (qorvmustache::qorvmustache,
# qorvmustache.pc).
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -DLIBDIR=lib -DLIBRARY=...
#         -DFRONTEND=ON|OFF -P run.cmake
# LIBDIR is the build's CMAKE_INSTALL_LIBDIR (lib/x86_64-linux-gnu for Debian),
# LIBRARY the library's installed name (libqorvmustache.so.6,
# libqorvmustache-engine.so.6 or a static library).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(installed ${LIBDIR}/${LIBRARY} include/qorvmustache/engine.hpp ${LIBDIR}/pkgconfig/qorvmustache-engine.pc
              ${LIBDIR}/cmake/qorvmustache/qorvmustacheConfig.cmake share/doc/qorvmustache/templates.md)
set(absent "")
if(FRONTEND)
  list(APPEND installed include/qorvmustache/qorvmustache.hpp ${LIBDIR}/pkgconfig/qorvmustache.pc bin/qorvmustache
                        share/man/man1/qorvmustache.1 share/man/man5/qorvmustache.5)
else()
  list(APPEND absent include/qorvmustache/qorvmustache.hpp ${LIBDIR}/pkgconfig/qorvmustache.pc bin/qorvmustache
                     ${LIBDIR}/libqorvmustache.so.6)
endif()
foreach(file IN LISTS installed)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} is not installed")
  endif()
endforeach()
foreach(file IN LISTS absent)
  if(EXISTS ${prefix}/${file})
    message(FATAL_ERROR "${file} is installed by an engine-only build")
  endif()
endforeach()

set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
# Absolute paths, those of the prefix given when installing.
run(pkg-config --variable=libdir qorvmustache-engine)
if(NOT output STREQUAL "${prefix}/${LIBDIR}\n")
  message(FATAL_ERROR "qorvmustache-engine.pc says libdir=${output}")
endif()

# consumer(NAME SOURCE_SUBDIR TARGET PC_NAME SOURCE EXPECTED): builds NAME both
# ways and compares what each prints with EXPECTED.
function(consumer name subdir target pc source expected)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/${subdir} -B ${WORK_DIR}/${name} -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_CXX_COMPILER=${CXX})
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/${name})
  run(${WORK_DIR}/${name}/${target})
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "CMake consumer ${name} printed:\n${output}")
  endif()
  run(pkg-config --cflags --libs ${pc})
  string(STRIP "${output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${CXX} -std=c++17 ${source} ${flags} -Wl,-rpath,${prefix}/${LIBDIR} -o ${WORK_DIR}/${name}-pkgconfig)
  run(${WORK_DIR}/${name}-pkgconfig)
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "pkg-config consumer ${name} printed:\n${output}")
  endif()
endfunction()

file(READ ${SOURCE_DIR}/../../examples/engine/engine_example.expected expected)
consumer(engine engine engine_consumer qorvmustache-engine ${SOURCE_DIR}/../../examples/engine/engine_example.cpp
         "${expected}")
if(FRONTEND)
  consumer(full . consumer qorvmustache ${SOURCE_DIR}/main.cpp "engine: a &amp; b\nfile: c &lt; d\n")
endif()
