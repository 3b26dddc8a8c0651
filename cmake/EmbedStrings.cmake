# Writes the string table file as one raw string literal.
file(READ ${IN} content)
set(delim "QSTRTBL")
file(WRITE ${OUT} "// Generated from res/strings.txt; do not edit.\n"
  "extern const char kStringTableText[];\n"
  "const char kStringTableText[] = R\"${delim}(${content})${delim}\";\n")
