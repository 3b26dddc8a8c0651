# Writes the header of the string table's named ids: one enumerator per line
# "<id><TAB><NAME><TAB><text>" of the table.
file(STRINGS ${IN} lines)
set(body "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([0-9]+)\t(IDS_[A-Z0-9_]+)\t")
    string(APPEND body "  ${CMAKE_MATCH_2} = ${CMAKE_MATCH_1},\n")
  endif()
endforeach()
set(text "// Generated from res/strings.txt; do not edit.\n#pragma once\n\n// The ids of the string table's texts (base/StringTable.h).\nenum StringId : int {\n${body}};\n")
# Rewritten only when it changes, so that a new text does not rebuild what does not use it.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
