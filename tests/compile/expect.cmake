# SPDX-License-Identifier: MIT
# Compiles one source file and checks the outcome, for declarations that must
# refuse a use at compile time.
#   cmake -DCXX=compiler -DINCLUDE=dir -DSOURCE=file [-DDEFINE=NAME] -DEXPECT=success|deleted -P expect.cmake
# "deleted" passes only when the compiler fails and names a deleted function,
# so that a broken snippet or a missing header cannot pass for the refusal.
cmake_minimum_required(VERSION 3.22)
foreach(var CXX INCLUDE SOURCE EXPECT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "expect.cmake needs -D${var}=...")
  endif()
endforeach()
set(define)
if(DEFINED DEFINE)
  set(define -D${DEFINE})
endif()
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -I${INCLUDE} ${define} ${SOURCE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(EXPECT STREQUAL "success")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "expected ${SOURCE} ${define} to compile:\n${out}${err}")
  endif()
elseif(EXPECT STREQUAL "deleted")
  if(rc EQUAL 0)
    message(FATAL_ERROR "expected ${SOURCE} ${define} not to compile")
  endif()
  if(NOT err MATCHES "deleted")
    message(FATAL_ERROR "${SOURCE} ${define} failed, but not for a deleted function:\n${out}${err}")
  endif()
else()
  message(FATAL_ERROR "unknown EXPECT ${EXPECT}")
endif()
