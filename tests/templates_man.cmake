# SPDX-License-Identifier: MIT
# Fails when the committed manual page qorvmustache(5) is not what
# scripts/templates-man.py makes of docs/templates.md for this version.
#   cmake -DPYTHON=python3 -DSOURCE_DIR=... -DVERSION=x.y.z -DOUT=file -P templates_man.cmake
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/scripts/templates-man.py ${VERSION} ${SOURCE_DIR}/docs/templates.md
                OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "scripts/templates-man.py failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${SOURCE_DIR}/docs/qorvmustache.5 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  execute_process(COMMAND diff -u ${SOURCE_DIR}/docs/qorvmustache.5 ${OUT})
  message(FATAL_ERROR "docs/qorvmustache.5 is out of step with docs/templates.md; regenerate it with\n"
                      "  scripts/templates-man.py ${VERSION} > docs/qorvmustache.5")
endif()
