# Embeds a file of the source tree into the program, through a C++ source
# generated at build time by the embedding tool (tools/embed).
#
# mirelkin_embed_file(TARGET FILE SYMBOL [TEXT])
#   Adds to TARGET a generated source (in ${CMAKE_BINARY_DIR}/generated/embedded/)
#   that defines, in namespace mirelkin::embedded,
#     extern const unsigned char SYMBOL[];    // the file's bytes, unchanged
#     extern const std::size_t SYMBOL_size;   // their count
#   With TEXT (scripts and other texts) a 0 follows the bytes, not counted in
#   SYMBOL_size, so that SYMBOL also reads as a C string. The user declares
#   the two names itself. The source is made again whenever FILE changes.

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
  set(output "${CMAKE_BINARY_DIR}/generated/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND mirelkin_embed ${mode} --symbol ${symbol} --out "${output}" "${input}"
    DEPENDS mirelkin_embed "${input}"
    COMMENT "Embedding ${rel}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
