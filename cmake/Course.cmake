# SPDX-License-Identifier: Apache-2.0
# One build ships one course. These options choose the course and how the
# desktop and the package name it; the defaults build the demo course.
# Example:
#   cmake -DDAVERI_COURSE_DIR=~/algebra -DDAVERI_PRODUCT_NAME="Algebra 1"
#         -DDAVERI_PACKAGE_NAME=algebra-1 -DDAVERI_URL_SCHEMES=algebra1 ...
set(DAVERI_COURSE_DIR "${PROJECT_SOURCE_DIR}/examples/course" CACHE PATH
  "Course folder packed into data.bin (it holds wrapper/wrapper/index.html, or imsmanifest.xml for a SCORM package)")
set(DAVERI_PRODUCT_NAME "Daveri Demo" CACHE STRING
  "Product name: the window title and the desktop menu entry")
set(DAVERI_PACKAGE_NAME "daveri" CACHE STRING
  "Debian package name; also the name of the launcher, the desktop entry and the icon")
set(DAVERI_VERSION "${PROJECT_VERSION}" CACHE STRING "Version of the package")
set(DAVERI_MAINTAINER "Daveri course maker <courses@daveri.invalid>" CACHE STRING
  "Maintainer of the package (name <address>)")
set(DAVERI_DESCRIPTION "Interactive course in the Daveri shell" CACHE STRING
  "Package description: one summary line, optionally followed by paragraphs after a newline")
set(DAVERI_CONFIG_FILE "" CACHE FILEPATH
  "A vazovazo.config to ship instead of the generated one (which sets only the product name)")
set(DAVERI_ICON "${PROJECT_SOURCE_DIR}/packaging/daveri.svg" CACHE FILEPATH
  "Application icon (SVG), rendered to the bitmap sizes at build time")
set(DAVERI_APPLICATION_NAME "" CACHE STRING
  "Application name: the learner's data folder, log and single-instance id (default: Daveri for the demo course, the product name for any other)")
set(DAVERI_COPYRIGHT_FILE "" CACHE FILEPATH
  "Copyright notice shipped as the package's copyright file (default: one naming the maintainer)")

get_filename_component(DAVERI_COURSE_DIR "${DAVERI_COURSE_DIR}" ABSOLUTE)
# A course has its start page, or is a SCORM package (its manifest at the
# root), which the shell's player shows.
if(NOT EXISTS "${DAVERI_COURSE_DIR}/wrapper/wrapper/index.html" AND NOT EXISTS "${DAVERI_COURSE_DIR}/imsmanifest.xml")
  message(FATAL_ERROR "DAVERI_COURSE_DIR (${DAVERI_COURSE_DIR}) has neither wrapper/wrapper/index.html nor imsmanifest.xml")
endif()
# Debian's rules for package names and versions; checked here so that a bad
# value fails at configure time rather than in cpack or at install.
if(NOT DAVERI_PACKAGE_NAME MATCHES "^[a-z0-9][a-z0-9.+-]+$")
  message(FATAL_ERROR "DAVERI_PACKAGE_NAME '${DAVERI_PACKAGE_NAME}': use lower-case letters, digits, '.', '+' and '-'")
endif()
if(NOT DAVERI_VERSION MATCHES "^[0-9][A-Za-z0-9.+~]*$")
  message(FATAL_ERROR "DAVERI_VERSION '${DAVERI_VERSION}' must start with a digit and hold only letters, digits, '.', '+', '~'")
endif()
if(DAVERI_PRODUCT_NAME STREQUAL "" OR DAVERI_PRODUCT_NAME MATCHES "[\n\r\t]")
  message(FATAL_ERROR "DAVERI_PRODUCT_NAME must be one non-empty line")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/ApplicationName.cmake)
daveri_application_name(DAVERI_APPLICATION_NAME_RESOLVED "${DAVERI_APPLICATION_NAME}" "${DAVERI_COURSE_DIR}"
                        "${PROJECT_SOURCE_DIR}/examples/course" "${DAVERI_PRODUCT_NAME}")
# Cached so that the package tests read the name the build uses.
set(DAVERI_APPLICATION_NAME_RESOLVED "${DAVERI_APPLICATION_NAME_RESOLVED}" CACHE INTERNAL
  "Application name this build uses")
message(STATUS "Application name: ${DAVERI_APPLICATION_NAME_RESOLVED}")

# "install" and cpack take what is built instead of building every target
# (tests included) first: scripts/package.sh builds only what the package
# holds, and the package test packs the program the build already made.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
