# cmake -DIN=<page> -DOUT=<file> -DTEMPLATE=<page.html.in> -P page.cmake
#
# Writes a page of the web application as it is embedded. A page whose
# first line is
#
#   <!--#page title="Outputs" scripts="outputs.js" skip="Skip to the outputs" -->
#
# gets the head and header every page shares (page.html.in: the title with
# " · Tovanel", the icon, style sheet, theme.js, the kit's shell and
# unplug.js, then its own scripts, as modules, in the order given; the skip
# link, the brand, the navigation bar that the kit fills and the notice) in
# place of that line.
# Any other page is written as it stands.

file(READ ${IN} text)
set(marker "^<!--#page ([^\n]*)-->\n")
if(NOT text MATCHES "${marker}")
  file(WRITE ${OUT} "${text}")
  return()
endif()
set(attrs "${CMAKE_MATCH_1}")
string(LENGTH "${CMAKE_MATCH_0}" cut)
string(SUBSTRING "${text}" ${cut} -1 rest)

foreach(a title skip scripts)
  if(attrs MATCHES "(^| )${a}=\"([^\"]*)\"")
    set(${a} "${CMAKE_MATCH_2}")
  elseif(NOT a STREQUAL "scripts")
    message(FATAL_ERROR "${IN}: the #page line has no ${a}=\"...\"")
  endif()
endforeach()
set(tags "")
if(scripts)
  string(REPLACE " " ";" scripts "${scripts}")
  foreach(s IN LISTS scripts)
    if(s)
      string(APPEND tags "  <script type=\"module\" src=\"${s}\"></script>\n")
    endif()
  endforeach()
endif()
set(scripts "${tags}")

file(READ ${TEMPLATE} top)
string(CONFIGURE "${top}" top @ONLY)
file(WRITE ${OUT} "${top}${rest}")
