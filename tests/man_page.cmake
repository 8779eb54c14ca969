# SPDX-License-Identifier: MIT
# Keeps the manual page qorvmustache(1) in step with the program's --help:
# every option that --help shows must be documented in the page's OPTIONS
# section, every option documented there must be one that --help shows, and
# the page's header must carry the project's version.
#   cmake -DTOOL=path -DPAGE=file.1 -DVERSION=x.y.z [-DEMULATOR=cmd,arg] -P man_page.cmake
cmake_minimum_required(VERSION 3.22)
foreach(var TOOL PAGE VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "man_page.cmake needs -D${var}=...")
  endif()
endforeach()
string(REPLACE "," ";" EMULATOR "${EMULATOR}")

# Option names (-x, --long-name) in `text`, each once, in order of appearance.
function(options_in text out)
  string(REGEX MATCHALL "(^|[][ \t\n,|])--?[A-Za-z][A-Za-z0-9-]*" found "${text}")
  set(names "")
  foreach(item IN LISTS found)
    string(REGEX REPLACE "^[][ \t\n,|]" "" item "${item}")
    list(APPEND names "${item}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${EMULATOR} ${TOOL} --help RESULT_VARIABLE rc OUTPUT_VARIABLE help ERROR_VARIABLE err TIMEOUT 30)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help failed (${rc}): ${err}")
endif()
options_in("${help}" help_options)
if(NOT help_options)
  message(FATAL_ERROR "no options found in the output of --help:\n${help}")
endif()

# The page as plain text: roff's \- is a dash, font changes are dropped.
file(READ ${PAGE} page)
string(REPLACE "\\-" "-" page "${page}")
string(REGEX REPLACE "\\\\f[BIRP]" "" page "${page}")
string(REGEX MATCH "\n\\.SH OPTIONS\n(.*)" section "${page}")
string(REGEX REPLACE "\n\\.SH .*" "" section "${CMAKE_MATCH_1}")
# The options a page documents are those named on the line after each .TP.
string(REGEX MATCHALL "\\.TP\n[^\n]*" headings "${section}")
string(REPLACE ".TP\n" "" headings "${headings}")
string(REPLACE ";" "\n" headings "${headings}")
options_in("${headings}" page_options)

set(problems "")
foreach(option IN LISTS help_options)
  if(NOT option IN_LIST page_options)
    string(APPEND problems "${option} is shown by --help but not documented in ${PAGE}\n")
  endif()
endforeach()
foreach(option IN LISTS page_options)
  if(NOT option IN_LIST help_options)
    string(APPEND problems "${option} is documented in ${PAGE} but not shown by --help\n")
  endif()
endforeach()
string(REGEX MATCH "\n\\.TH [^\n]*" title "\n${page}")
if(NOT title MATCHES "\"libqorvmustache ${VERSION}\"")
  string(APPEND problems "the page's .TH line does not name libqorvmustache ${VERSION}:${title}\n")
endif()
if(problems)
  # Plain message() keeps each problem on one line.
  message("${problems}")
  message(FATAL_ERROR "${PAGE} is out of step with the program")
endif()
list(JOIN help_options " " shown)
message(STATUS "documented: ${shown}")
