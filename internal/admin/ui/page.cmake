# cmake -DIN=<page> -DOUT=<file> -DTEMPLATE=<page.html.in> -DPHONE=<phone.html.in> -P page.cmake
#
# Writes a page of the web application as it is embedded. A page whose
# first line is
#
#   <!--#page title="Outputs" scripts="patch/outputs.js" skip="Skip to the outputs" -->
#
# gets the head and header every page shares (page.html.in: the title with
# " · Tovanel", the icon, style sheet, kit/theme.js, the kit's shell and
# devices/unplug.js, then its own scripts, as modules, in the order given; the skip
# link, the brand, the navigation bar that the kit fills and the notice) in
# place of that line. A page for a phone, whose first line is
#
#   <!--#phone title="My mix" scripts="me/me.js" base="/" class="dark" -->
#
# gets the head the phone pages share (phone.html.in: the title, kept out
# of search engines, the style sheet, the kit's shell and its own scripts)
# and holds its own body. base is what its addresses start with ("/" for a
# page served under a link's own path, none for one beside the others);
# class is the <html> element's, when it has one.
# Any other page is written as it stands.

file(READ ${IN} text)
set(marker "^<!--#(page|phone) ([^\n]*)-->\n")
if(NOT text MATCHES "${marker}")
  file(WRITE ${OUT} "${text}")
  return()
endif()
set(kind "${CMAKE_MATCH_1}")
set(attrs "${CMAKE_MATCH_2}")
string(LENGTH "${CMAKE_MATCH_0}" cut)
string(SUBSTRING "${text}" ${cut} -1 rest)

if(kind STREQUAL "phone")
  set(needed title)
  set(optional scripts base class)
  set(indent "")
  set(TEMPLATE ${PHONE})
else()
  set(needed title skip)
  set(optional scripts)
  set(indent "  ")
endif()
foreach(a ${needed} ${optional})
  set(${a} "")
  list(FIND optional ${a} may)
  if(attrs MATCHES "(^| )${a}=\"([^\"]*)\"")
    set(${a} "${CMAKE_MATCH_2}")
  elseif(may EQUAL -1)
    message(FATAL_ERROR "${IN}: the #${kind} line has no ${a}=\"...\"")
  endif()
endforeach()
set(tags "")
if(scripts)
  string(REPLACE " " ";" scripts "${scripts}")
  foreach(s IN LISTS scripts)
    if(s)
      string(APPEND tags "${indent}<script type=\"module\" src=\"${base}${s}\"></script>\n")
    endif()
  endforeach()
endif()
set(scripts "${tags}")
set(html "")
if(class)
  set(html " class=\"${class}\"")
endif()

file(READ ${TEMPLATE} top)
string(CONFIGURE "${top}" top @ONLY)
file(WRITE ${OUT} "${top}${rest}")
