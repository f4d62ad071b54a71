# Embeds a text file into a C++ source generated at build time.
#
# mirelkin_embed_text(TARGET FILE SYMBOL)
#   Adds to TARGET a generated source (in ${CMAKE_BINARY_DIR}/generated/) that
#   defines, in namespace mirelkin::embedded,
#     extern const unsigned char SYMBOL[];       // the file's bytes, then a 0
#     extern const std::size_t SYMBOL_size;      // the byte count, without the 0
#   The source is made again whenever FILE changes.
#
# Run as a script (cmake -P) it does the generating itself, from the variables
# EMBED_INPUT, EMBED_OUTPUT and EMBED_SYMBOL.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${EMBED_INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  # 16 bytes a line keeps the generated file readable.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
  file(WRITE "${EMBED_OUTPUT}.tmp"
"// Generated from ${EMBED_INPUT}; edit that file instead.
#include <cstddef>

namespace mirelkin::embedded {

extern const unsigned char ${EMBED_SYMBOL}[];
extern const std::size_t ${EMBED_SYMBOL}_size;

const unsigned char ${EMBED_SYMBOL}[] = {
    ${bytes}0x00};
const std::size_t ${EMBED_SYMBOL}_size = ${size};

}  // namespace mirelkin::embedded
")
  file(COPY_FILE "${EMBED_OUTPUT}.tmp" "${EMBED_OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${EMBED_OUTPUT}.tmp")
  return()
endif()

set(MIRELKIN_EMBED_TEXT_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(mirelkin_embed_text target file symbol)
  get_filename_component(input "${file}" ABSOLUTE)
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${input}")
  set(output "${CMAKE_BINARY_DIR}/generated/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DEMBED_INPUT=${input} -DEMBED_OUTPUT=${output} -DEMBED_SYMBOL=${symbol}
            -P "${MIRELKIN_EMBED_TEXT_SCRIPT}"
    DEPENDS "${input}" "${MIRELKIN_EMBED_TEXT_SCRIPT}"
    COMMENT "Embedding ${rel}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
