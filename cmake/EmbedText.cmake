# Embeds a file of the source tree into the program, through a C++ source
# and a header generated at build time by the embedding tool (tools/embed).
#
# mirelkin_embed_file(TARGET FILE SYMBOL [TEXT])
#   Adds to TARGET a generated source that defines, and a header that
#   declares, in namespace mirelkin::embedded,
#     extern const unsigned char SYMBOL[];    // the file's bytes, unchanged
#     extern const std::size_t SYMBOL_size;   // their count
#   With TEXT (scripts and other texts) a 0 follows the bytes, not counted in
#   SYMBOL_size, so that SYMBOL also reads as a C string. The header belongs
#   to the layer that calls this (the folder of the calling CMakeLists.txt):
#   its users write
#     #include "<that folder>/embedded/SYMBOL.h"     (e.g. "src/embedded/tray_png.h")
#   Both are made again whenever FILE changes.

function(mirelkin_embed_file target file symbol)
  cmake_parse_arguments(ARG "TEXT" "" "" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "mirelkin_embed_file: unexpected arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(ARG_TEXT)
    set(mode text)
  else()
    set(mode bytes)
  endif()
  get_filename_component(input "${file}" ABSOLUTE)
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${input}")
  file(RELATIVE_PATH layer "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(include_as "${layer}/embedded/${symbol}.h")
  set(header "${CMAKE_BINARY_DIR}/generated/${include_as}")
  set(output "${CMAKE_BINARY_DIR}/generated/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${output}" "${header}"
    COMMAND mirelkin_embed ${mode} --symbol ${symbol} --out "${output}" --header "${header}"
            --include "${include_as}" "${input}"
    DEPENDS mirelkin_embed "${input}"
    COMMENT "Embedding ${rel}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}" "${header}")
endfunction()
