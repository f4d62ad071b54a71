/*
 * Tests json_string, which wraps text in double quotes and escapes only the double quote, the
 * backslash and bytes below 0x20. All other bytes pass through, even when they are not UTF-8.
 * Where the input is valid UTF-8, the output must also equal the nlohmann library's compact dump
 * and parse back to the same text.
 */
#include "lib/text/json_string.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "lib/text/utf8.h"

namespace mirelkin::text {
namespace {

TEST(JsonString, EscapesOnlyTheQuoteTheBackslashAndControlCharacters) {
  struct Row {
    const char* name;
    std::string text;
    std::string literal;
  };
  const std::vector<Row> rows = {
      {"plain with port", "127.0.0.1:8443", "\"127.0.0.1:8443\""},
      {"quote", "a\"b", "\"a\\\"b\""},
      {"single quote passes", "a'b", "\"a'b\""},
      {"backslash", "a\\b", "\"a\\\\b\""},
      {"backslash before quote", "a\\\"", "\"a\\\\\\\"\""},
      {"short escapes", "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {"line feed and carriage return", "a\nb\rc", "\"a\\nb\\rc\""},
      {"other control characters",
       std::string("a\x01"
                   "b\0c\x1f",
                   6),
       "\"a\\u0001b\\u0000c\\u001f\""},
      {"delete and slash pass", "\x7f/", "\"\x7f/\""},
      {"line and paragraph separators pass", "a\u2028b\u2029c", "\"a\u2028b\u2029c\""},
      {"other non-ASCII passes", "b\u00fccher.test\u2027 \xF0\x9F\x98\x80",
       "\"b\u00fccher.test\u2027 \xF0\x9F\x98\x80\""},
      {"bytes that are not UTF-8 pass", "\xC3(\xFF", "\"\xC3(\xFF\""},
      {"placeholder text", "{{MIRELKIN_SITE_HOST}}", "\"{{MIRELKIN_SITE_HOST}}\""},
      {"empty", "", "\"\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string literal = json_string(row.text);
    EXPECT_EQ(literal, row.literal);
    // The JSON library's dump refuses invalid UTF-8 by default, so such rows are checked only
    // against their literal.
    if (!utf8_valid(row.text)) continue;
    // The same as a JSON library's compact form, and read back unchanged.
    EXPECT_EQ(literal, nlohmann::json(row.text).dump());
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), row.text);
  }
}

TEST(JsonString, EveryCharacterBelowU0020IsEscapedAndNothingAbove) {
  for (int c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(c);
    const std::string text(1, static_cast<char>(c));
    const std::string literal = json_string(text);
    EXPECT_EQ(literal, nlohmann::json(text).dump());
    // An unescaped character gives a 3-byte literal (quote, character, quote), so any longer
    // result means it was escaped; e.g. a tab gives 4 bytes.
    EXPECT_EQ(literal.size() > 3, c < 0x20 || c == '"' || c == '\\');
  }
}

}  // namespace
}  // namespace mirelkin::text
