# cmake -DPROGRAM=<self-check program> -DEXPECTED=<suite file> -P checkListing.cmake
# The framework's listing of the program's test tree must equal the suite
# file, suite by suite and case by case, in order.
execute_process(COMMAND ${PROGRAM} --list_content
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE listing)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --list_content ended with ${rc}:\n${listing}")
endif()
# One unit a line: its indentation and name; the mark of a unit that runs
# by default goes.
string(REGEX REPLACE "\\*?\r?\n" "\n" listing "${listing}")
string(REGEX REPLACE "\n+$" "" listing "${listing}")

file(STRINGS ${EXPECTED} lines)
set(expected "")
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  string(APPEND expected "${line}\n")
endforeach()
string(REGEX REPLACE "\n+$" "" expected "${expected}")

if(NOT listing STREQUAL expected)
  message(FATAL_ERROR "The test tree of ${PROGRAM} differs from ${EXPECTED}.\n"
    "Listed:\n${listing}\n\nExpected:\n${expected}")
endif()
message(STATUS "The test tree of ${PROGRAM} matches ${EXPECTED}")
