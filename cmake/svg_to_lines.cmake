# cmake -DINPUT=<file.svg> -DOUTPUT=<file.cpp> -DNAME=<array> -P svg_to_lines.cmake
# Writes the SVG's text as `const char* const NAME[] = { "line", ..., nullptr };`.
file(READ "${INPUT}" content)
string(REPLACE "\r" "" content "${content}")
string(REPLACE "\\" "\\\\" content "${content}")
string(REPLACE "\"" "\\\"" content "${content}")
string(REGEX REPLACE "\n+$" "" content "${content}")
string(REPLACE "\n" "\",\n    \"" content "${content}")
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}"
  "// Generated from ${source_name} by cmake/svg_to_lines.cmake; edit the .svg instead.\n"
  "extern const char* const ${NAME}[];\n"
  "const char* const ${NAME}[] = {\n"
  "    \"${content}\",\n"
  "    nullptr\n"
  "};\n")
