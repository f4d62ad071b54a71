/*
 * Checks LabelPattern, a glob matcher that must match the whole label and is case-sensitive. It
 * supports * for any run, ? for one character, and bracket classes with ranges and ! or ^
 * negation. compile either yields a pattern whose text() returns its source or yields an error().
 */
#include "context/access/label_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirelkin::context::access {
namespace {

TEST(LabelPattern, MatchesWholeLabelsCaseSensitively) {
  struct Row {
    std::string pattern;
    std::string label;
    bool matches;
  };
  // Per these rows, an empty pattern matches only an empty label and "**" acts as "*". Inside a
  // class, a "]" right after "[" or "[!" is a literal, a trailing "-" is literal, and "*" is just
  // a character.
  const std::vector<Row> rows = {
      {"mirel", "mirel", true},
      {"mirel", "mirelx", false},
      {"mirel", "xmirel", false},
      {"mirel", "Mirel", false},
      {"rail", "Rail", false},
      {"rail", "rail ", false},
      {"rail", "", false},
      {"", "", true},
      {"", "a", false},
      {"bm-*", "bm-42", true},
      {"bm-*", "bm-", true},
      {"bm-*", "bm", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"*-*", "bm-42", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a**c", "abc", true},
      {"*42", "bm-4242", true},
      {"ra?l", "rail", true},
      {"ra?l", "ral", false},
      {"ra?l", "raiil", false},
      {"bm-[0-9]", "bm-7", true},
      {"bm-[0-9]", "bm-x", false},
      {"bm-[0-9]", "bm-77", false},
      {"bm-[!0-9]", "bm-x", true},
      {"bm-[^0-9]", "bm-7", false},
      {"[]]x", "]x", true},
      {"[!]]x", "]x", false},
      {"[a-]", "-", true},
      {"[abc]", "B", false},
      {"[*]", "*", true},
      {"[*]", "x", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("pattern \"" + row.pattern + "\" label \"" + row.label + "\"");
    const auto pattern = LabelPattern::compile(row.pattern);
    // Every row here must compile, and the assert stops the row before the dereference below.
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    EXPECT_EQ(pattern->matches(row.label), row.matches);
    EXPECT_EQ(pattern->text(), row.pattern);
  }
}

TEST(LabelPattern, UnclosedClassIsAnError) {
  // "[]" counts as unclosed because a "]" right after "[" is a member of the class, so no bracket
  // is left to close it.
  for (const std::string text : {"[", "bm-[0-9", "[]", "[!"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(LabelPattern::compile(text).has_value());
  }
}

TEST(LabelPattern, LongAdversarialLabelStaysCheap) {
  // Backtracking over many stars must not blow up.
  const auto pattern = LabelPattern::compile("*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(pattern.has_value());
  // With no "b", every star must give up. A matcher that retried every split for each star would
  // need work growing with a high power of 5000.
  EXPECT_FALSE(pattern->matches(std::string(5000, 'a')));
  EXPECT_TRUE(pattern->matches(std::string(5000, 'a') + "b"));
}

}  // namespace
}  // namespace mirelkin::context::access
