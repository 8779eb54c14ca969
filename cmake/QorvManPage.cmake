# SPDX-License-Identifier: MIT
# Tests that keep the manual pages docs/qorvmustache.1 in step with the
# program's --help and docs/qorvmustache.5 with docs/templates.md
# (install.cmake installs the pages with the program).
if(NOT (qorv_tests AND TARGET qorvmustache_tool))
  return()
endif()
string(REPLACE ";" "," qorv_man_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
add_test(NAME tool.manpage
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:qorvmustache_tool> "-DEMULATOR=${qorv_man_emulator}"
    -DPAGE=${PROJECT_SOURCE_DIR}/docs/qorvmustache.1 -DVERSION=${PROJECT_VERSION}
    -P ${PROJECT_SOURCE_DIR}/tests/man_page.cmake)
# The check itself: a stale page fails it, naming each option out of step.
add_test(NAME tool.manpage.stale
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:qorvmustache_tool> "-DEMULATOR=${qorv_man_emulator}"
    -DPAGE=${PROJECT_SOURCE_DIR}/tests/fixtures/man/stale.1 -DVERSION=${PROJECT_VERSION}
    -P ${PROJECT_SOURCE_DIR}/tests/man_page.cmake)
set_tests_properties(tool.manpage.stale PROPERTIES PASS_REGULAR_EXPRESSION
  "-o is shown by --help but not documented.*--output is shown by --help but not documented.*-c is shown.*--check is shown.*--frobnicate is documented in [^\n]* but not shown by --help.*does not name libqorvmustache ${PROJECT_VERSION}")

# qorvmustache(5) is generated from docs/templates.md and committed: the page
# must be what the script makes of the current text.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  add_test(NAME docs.templates_manpage
    COMMAND ${CMAKE_COMMAND} -DPYTHON=${Python3_EXECUTABLE} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
      -DOUT=${PROJECT_BINARY_DIR}/qorvmustache.5 -P ${PROJECT_SOURCE_DIR}/tests/templates_man.cmake)
endif()
