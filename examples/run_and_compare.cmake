# SPDX-License-Identifier: MIT
# Runs a program and compares its standard output byte for byte with a file.
#   cmake -DEXPECTED=file -DACTUAL=file -P run_and_compare.cmake PROGRAM [ARG...]
# The program runs in the working directory of the test; it must exit with 0.
set(command)
math(EXPR last "${CMAKE_ARGC} - 1")
set(first -1)
foreach(i RANGE ${last})
  if(first EQUAL -1 AND CMAKE_ARGV${i} STREQUAL "-P")
    # After -P comes this script; everything after it is the command.
    math(EXPR first "${i} + 2")
  elseif(NOT first EQUAL -1 AND i GREATER_EQUAL first)
    list(APPEND command "${CMAKE_ARGV${i}}")
  endif()
endforeach()
if(NOT command OR NOT DEFINED EXPECTED OR NOT DEFINED ACTUAL)
  message(FATAL_ERROR "usage: cmake -DEXPECTED=file -DACTUAL=file -P run_and_compare.cmake PROGRAM [ARG...]")
endif()

execute_process(COMMAND ${command} OUTPUT_FILE ${ACTUAL} ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${command} exited with ${rc}:\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${EXPECTED} ${ACTUAL} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  execute_process(COMMAND diff -u ${EXPECTED} ${ACTUAL} OUTPUT_VARIABLE diff)
  message(FATAL_ERROR "output differs from ${EXPECTED}:\n${diff}")
endif()
