# SPDX-License-Identifier: Apache-2.0
# The application name of a build: the folder of the learner's data below
# ~/.local/share/Ravozadar/, the single-instance id, the log file's folder and
# the name "applicationInfo" reports. Two builds with the same name share all
# of them; two with different names never meet.
#
# daveri_application_name(<out> <explicit> <course_dir> <demo_course_dir> <product_name>)
#   <explicit>       DAVERI_APPLICATION_NAME as given (empty: derive it)
#   <course_dir>     the course folder of the build
#   <demo_course_dir> the demo course folder: a build of it is named "Daveri"
#   <product_name>   the name any other course gets by default
# Fails the configuration for a name that cannot be a folder name.
#
# Also runs on its own, for checks:
#   cmake -DEXPLICIT= -DCOURSE_DIR=... -DDEMO_DIR=... -DPRODUCT="Birds 101" -P ApplicationName.cmake
# prints "application name: <name>".
function(daveri_application_name out explicit course_dir demo_course_dir product_name)
  if(NOT explicit STREQUAL "")
    set(name "${explicit}")
  else()
    get_filename_component(course "${course_dir}" REALPATH)
    get_filename_component(demo "${demo_course_dir}" REALPATH)
    if(course STREQUAL demo)
      set(name "Daveri")
    else()
      set(name "${product_name}")
    endif()
  endif()
  string(STRIP "${name}" stripped)
  if(stripped STREQUAL "" OR NOT stripped STREQUAL name OR name MATCHES "[\n\r\t/\\\\\"]"
     OR name STREQUAL "." OR name STREQUAL "..")
    message(FATAL_ERROR "Application name '${name}' cannot name the learner's data folder: give "
                        "DAVERI_APPLICATION_NAME one line without '/', '\\', '\"', tabs or outer blanks")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED PRODUCT)
  daveri_application_name(name "${EXPLICIT}" "${COURSE_DIR}" "${DEMO_DIR}" "${PRODUCT}")
  message("application name: ${name}")
endif()
