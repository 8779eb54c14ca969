# SPDX-License-Identifier: MIT
# Fails unless the document DOC holds the text of every file in FILES
# verbatim, so that the programs and outputs shown in the docs are the ones
# that the build compiles and the tests run.
#   cmake -DDOC=file "-DFILES=a,b" -P doc_contains.cmake
string(REPLACE "," ";" FILES "${FILES}")
if(NOT DEFINED DOC OR NOT FILES)
  message(FATAL_ERROR "usage: cmake -DDOC=file -DFILES=a,b -P doc_contains.cmake")
endif()
file(READ ${DOC} doc)
foreach(f IN LISTS FILES)
  file(READ ${f} text)
  string(FIND "${doc}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${DOC} does not hold the current text of ${f}: copy it in again")
  endif()
endforeach()
