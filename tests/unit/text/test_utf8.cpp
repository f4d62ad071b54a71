/*
 * Tests the UTF-8 helpers. utf8_lossy replaces each invalid part of a byte string with the
 * replacement sequence r, and utf8_valid reports whether any such part exists. append_utf8 encodes
 * one code point onto the end of a string.
 */
#include "lib/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace mirelkin::text {
namespace {

// Each row also checks utf8_valid: text is valid exactly when the lossy
// decoding leaves it unchanged.
TEST(Utf8Lossy, Table) {
  struct Row {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string r = "\xEF\xBF\xBD";
  // A well-formed but cut-off prefix becomes a single r, e.g. two bytes in "truncated three-byte".
  // Bytes that cannot begin or continue any valid sequence, as in the overlong, surrogate and
  // out-of-range rows, each become their own r. A cut-off sequence ends at the next lead byte,
  // which starts afresh.
  const Row rows[] = {
      {"valid text unchanged", "/home/ana/Muat turun/ü€😀", "/home/ana/Muat turun/ü€😀"},
      {"stray continuation",
       "a\x80"
       "b",
       "a" + r + "b"},
      {"truncated three-byte", "a\xE2\x82", "a" + r},
      {"truncated then ASCII", "\xE2\x82z", r + "z"},
      {"overlong slash", "\xC0\xAF", r + r},
      {"surrogate in UTF-8", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"invalid lead byte", "\xFF", r},
      {"latin-1 name", "caf\xE9.txt", "caf" + r + ".txt"},
      {"empty", "", ""},
      {"edges of the narrowed ranges", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF\xE0\xA0\x80\xF0\x90\x80\x80",
       "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF\xE0\xA0\x80\xF0\x90\x80\x80"},
      {"U+FFFD itself is valid", r, r},
      {"overlong three-byte", "\xE0\x80\xAF", r + r + r},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", r + r + r + r},
      {"truncated four-byte at the end", "a\xF0\x9F\x98", "a" + r},
      {"truncated four-byte then a new sequence", "\xF0\x9F\xC3\xBC", r + "\xC3\xBC"},
      {"lead byte above F4", "\xF5\x80\x80\x80", r + r + r + r},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(utf8_lossy(row.input), row.expected);
    EXPECT_EQ(utf8_valid(row.input), row.input == row.expected);
  }
}

TEST(AppendUtf8, LengthBoundaries) {
  struct Row {
    char32_t code_point;
    std::string expected;
  };
  // Each pair of rows gives the last and the first code point of an encoded length, from one byte
  // up to four bytes at 0x10FFFF.
  const Row rows[] = {
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<unsigned>(row.code_point));
    // Starting from "x" checks that the bytes are appended and the existing text is kept.
    std::string out = "x";
    append_utf8(out, row.code_point);
    EXPECT_EQ(out, "x" + row.expected);
  }
}

}  // namespace
}  // namespace mirelkin::text
