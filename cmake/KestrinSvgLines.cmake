# Built-in SVG icons. Each drawing is an .svg file in the tree; the build turns
# it into a C++ array of its text lines, ended by a null entry, which
# CharArrayInputStream (app/) feeds to the toolkit's SVG parser.
#
#   kestrin_embed_svg_lines(<target> <array name> <svg file>)
#
# adds the generated source to the target; code that uses the drawing
# declares `extern const char* const <array name>[];`.

set(KESTRIN_SVG_LINES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/svg_to_lines.cmake)

function(kestrin_embed_svg_lines target name svg)
  get_filename_component(svg_path ${svg} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/svg_lines/${name}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${svg_path} -DOUTPUT=${out} -DNAME=${name} -P ${KESTRIN_SVG_LINES_SCRIPT}
    DEPENDS ${svg_path} ${KESTRIN_SVG_LINES_SCRIPT}
    COMMENT "Embedding ${svg}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
