# SPDX-License-Identifier: Apache-2.0
# Writes the freedesktop desktop entry of a course package. Included by
# packaging/CMakeLists.txt; also runs on its own, for checks:
#   cmake -DOUTPUT=f.desktop -DNAME="Algebra 1" -DLAUNCHER=algebra-1
#         -DICON=algebra-1 -DCOMMENT="..." -DSCHEMES="algebra1 geo" -P DesktopEntry.cmake

# Escapes a string value as the desktop entry format asks for.
function(daveri_desktop_escape out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# daveri_desktop_entry(<output> <name> <launcher> <icon> <comment> <schemes>)
# <schemes> is the build's space-separated URL scheme list; every scheme
# becomes an x-scheme-handler type, so that opening such a link starts the
# launcher with the link as its one argument. "%u" stands alone: xdg-open's
# generic path replaces it only then; the program takes a bare link of its
# own schemes as "--open-uri=<link>".
function(daveri_desktop_entry output name launcher icon comment schemes)
  daveri_desktop_escape(name "${name}")
  daveri_desktop_escape(comment "${comment}")
  set(mime "")
  string(REPLACE " " ";" scheme_list "${schemes}")
  foreach(scheme IN LISTS scheme_list)
    if(NOT scheme STREQUAL "")
      string(APPEND mime "x-scheme-handler/${scheme};")
    endif()
  endforeach()
  set(text "[Desktop Entry]\nType=Application\nVersion=1.4\nName=${name}\n")
  if(NOT comment STREQUAL "")
    string(APPEND text "Comment=${comment}\n")
  endif()
  string(APPEND text "Exec=${launcher} %u\nIcon=${icon}\nTerminal=false\n"
                     "Categories=Education;\nStartupNotify=true\n")
  if(NOT mime STREQUAL "")
    string(APPEND text "MimeType=${mime}\n")
  endif()
  file(WRITE "${output}" "${text}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED OUTPUT)
  daveri_desktop_entry("${OUTPUT}" "${NAME}" "${LAUNCHER}" "${ICON}" "${COMMENT}" "${SCHEMES}")
endif()
