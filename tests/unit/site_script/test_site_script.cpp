/*
 * Tests the site script. site_script_template returns the bytes of src/site_script.js, which hold
 * one host placeholder inside a location.host guard. site_script(host) replaces that placeholder,
 * together with its surrounding quotes, by the host written as one double-quoted string literal.
 * Results are checked against the file on disk, against a replacement made by hand and against
 * exact lengths.
 */
#include "src/site_script.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using mirelkin::shell::site_script;
using mirelkin::shell::site_script_template;

// Must equal the placeholder in the script file byte for byte; every count and length check below
// depends on it.
constexpr std::string_view k_placeholder = "{{MIRELKIN_SITE_HOST}}";

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  // Restarting the search at at + 1 also counts overlapping matches; an empty text gives 0.
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SiteScriptTemplate, IsTheSourceFileWithOnePlaceholderInTheGuard) {
  // Binary mode keeps line endings unchanged, so the file compares byte for byte with the embedded
  // template.
  std::ifstream in(MIRELKIN_SOURCE_DIR "/src/site_script.js", std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(site_script_template(), file.str());
  EXPECT_EQ(count(site_script_template(), k_placeholder), 1u);
  EXPECT_NE(site_script_template().find("location.host !== \"{{MIRELKIN_SITE_HOST}}\""),
            std::string_view::npos);
}

TEST(SiteScript, FillsTheGuardAndNothingElse) {
  const std::string filled = site_script("mirelkin.test");
  EXPECT_EQ(count(filled, k_placeholder), 0u);
  // The closing parenthesis shows that the quoted host ends the guard's condition.
  EXPECT_NE(filled.find("location.host !== \"mirelkin.test\")"), std::string::npos);
  std::string expected(site_script_template());
  expected.replace(expected.find(k_placeholder), k_placeholder.size(), "mirelkin.test");
  EXPECT_EQ(filled, expected);
}

TEST(SiteScript, WritesTheHostAsOneStringLiteral) {
  struct Row {
    const char* name;
    std::string host;
    std::string literal;
  };
  const Row rows[] = {
      {"plain with port", "127.0.0.1:8443", "\"127.0.0.1:8443\""},
      {"quote", "a'b", "\"a'b\""},
      {"double quote", "a\"b", "\"a\\\"b\""},
      {"backslash", "a\\b", "\"a\\\\b\""},
      {"backslash before quote", "a\\'", "\"a\\\\'\""},
      {"backslash before double quote", "a\\\"", "\"a\\\\\\\"\""},
      {"line feed and carriage return", "a\nb\rc", "\"a\\nb\\rc\""},
      {"other control characters", std::string("a\tb\0c", 5), "\"a\\tb\\u0000c\""},
      {"line and paragraph separators", "a\u2028b\u2029c", "\"a\u2028b\u2029c\""},
      {"other non-ASCII passes", "b\u00fccher.test\u2027", "\"b\u00fccher.test\u2027\""},
      {"placeholder text is not expanded again", "{{MIRELKIN_SITE_HOST}}", "\"{{MIRELKIN_SITE_HOST}}\""},
      {"empty", "", "\"\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string filled = site_script(row.host);
    // Only the backslash, the double quote and control characters are escaped; single quotes and
    // line or paragraph separators pass through raw, and placeholder text in the host is not
    // expanded again.
    EXPECT_NE(filled.find("location.host !== " + row.literal + ")"), std::string::npos)
        << filled.substr(0, 200);
    // The placeholder's own quotes go with it.
    EXPECT_EQ(filled.size(), site_script_template().size() - k_placeholder.size() - 2 + row.literal.size());
  }
}

}  // namespace
