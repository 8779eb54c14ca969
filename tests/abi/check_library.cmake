# SPDX-License-Identifier: MIT
# Guards the ABI of the built library, run as
#   cmake -DCHECK=soname -DLIBRARY=<file> -DTOOL=<objdump> -DEXPECTED=<soname> -P check_library.cmake
#   cmake -DCHECK=symbols -DLIBRARY=<file> -DTOOL=<nm> -DEXPECTED=<symbols.txt> -P check_library.cmake
# The symbol list holds the demangled names of the exported definitions, one a
# line, sorted bytewise without duplicates.
if(CHECK STREQUAL "soname")
  execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} -p ${LIBRARY} failed: ${rc}")
  endif()
  if(NOT dump MATCHES "\n *SONAME +([^\n]+)")
    message(FATAL_ERROR "${LIBRARY} has no SONAME")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL EXPECTED)
    message(FATAL_ERROR "SONAME is ${CMAKE_MATCH_1}, expected ${EXPECTED}")
  endif()
elseif(CHECK STREQUAL "symbols")
  execute_process(COMMAND ${TOOL} -DC --defined-only ${LIBRARY}
                  COMMAND cut -d " " -f 3-
                  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C sort -u
                  OUTPUT_VARIABLE actual RESULTS_VARIABLE rcs)
  foreach(rc IN LISTS rcs)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "listing the symbols of ${LIBRARY} failed: ${rcs}")
    endif()
  endforeach()
  file(READ ${EXPECTED} expected)
  if(NOT actual STREQUAL expected)
    get_filename_component(name ${LIBRARY} NAME)
    set(actual_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.symbols.txt)
    file(WRITE ${actual_file} "${actual}")
    execute_process(COMMAND diff -u ${EXPECTED} ${actual_file})
    message(FATAL_ERROR "The exported symbols differ from ${EXPECTED} (actual list: ${actual_file}). "
                        "Update the list only for an intended change, and note it in CHANGELOG.md.")
  endif()
else()
  message(FATAL_ERROR "CHECK must be soname or symbols")
endif()
