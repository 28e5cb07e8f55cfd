# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.16)
# Runs cmake/ApplicationName.cmake on a table of course options and compares
# the application name it derives, or that it refuses the name.
#   cmake -DSOURCE_DIR=<project> -P ApplicationNameTest.cmake
set(script "${SOURCE_DIR}/cmake/ApplicationName.cmake")
set(demo "${SOURCE_DIR}/examples/course")
# A second path to the demo folder: the demo is recognised by the folder it
# is, not by how its path is written.
set(demo_again "${SOURCE_DIR}/examples/../examples/course/")

# case name | explicit name | course folder | product name | expected ("!" = refused)
set(cases
  "demo keeps Daveri|||Daveri Demo|Daveri"
  "demo by another path|||Algebra 1|Daveri"
  "course takes its product name||OTHER|Birds 101|Birds 101"
  "explicit name wins for a course|Shared Courses|OTHER|Birds 101|Shared Courses"
  "explicit name wins for the demo|Demo Two||Daveri Demo|Demo Two"
  "non-ASCII product name||OTHER|Vögel 101|Vögel 101"
  "slash refused||OTHER|Birds 1/2|!"
  "backslash refused|a\\\\b|OTHER|x|!"
  "quote refused||OTHER|Birds \"101\"|!"
  "outer blank refused| Birds|OTHER|x|!"
  "dot-dot refused|..|OTHER|x|!")

set(failures 0)
set(index 0)
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 explicit)
  list(GET fields 2 course)
  list(GET fields 3 product)
  list(GET fields 4 expected)
  if(course STREQUAL "OTHER")
    set(course "${SOURCE_DIR}/tests")
  elseif(name STREQUAL "demo by another path")
    set(course "${demo_again}")
  else()
    set(course "${demo}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} "-DEXPLICIT=${explicit}" "-DCOURSE_DIR=${course}"
                          "-DDEMO_DIR=${demo}" "-DPRODUCT=${product}" -P "${script}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "!")
    if(result EQUAL 0)
      message("FAIL ${name}: accepted (${err})")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(NOT result EQUAL 0 OR NOT err MATCHES "application name: ${expected}\n")
    message("FAIL ${name}: expected '${expected}', got result ${result}: ${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
message("all cases passed")
