/*
 * Tests the version parser and printer. parse returns either a Version, split into three numbers,
 * pre-release identifiers and build identifiers, or an error carrying a kind, a byte position and
 * a message. Valid rows must also print back to the exact input text through to_string. Refusal
 * rows pin both the kind and the position at which each error is reported.
 */
#include "lib/semver/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mirelkin::semver::parse;
using mirelkin::semver::ParseErrorKind;
using mirelkin::semver::to_string;
using mirelkin::semver::Version;

TEST(SemverTest, PackageVersionParsesIntoItsPartsAndWritesBackExactly) {
  auto v = parse("1.0.1");
  // gtest streams the message only when the assertion fails, which is exactly when parse returned
  // an error, so reading error() there is allowed.
  ASSERT_TRUE(v.has_value()) << v.error().message;
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->patch, 1u);
  EXPECT_TRUE(v->pre_release.empty());
  EXPECT_TRUE(v->build.empty());
  EXPECT_EQ(to_string(*v), "1.0.1");
}

struct ValidRow {
  const char* name;
  const char* text;
  // Brace-filled in the order major, minor, patch, pre-release ids, build ids; one == then
  // compares every part at once.
  Version expected;
};

TEST(SemverTest, ValidVersionsParseAndRoundTrip) {
  // 18446744073709551615 is 2^64 - 1, the largest accepted number; one more is refused as overflow
  // below. Leading zeros are allowed in ids containing a letter and in any build id, and hyphens
  // are ordinary id characters.
  const std::vector<ValidRow> rows = {
      {"zeros", "0.0.0", {0, 0, 0, {}, {}}},
      {"large numbers", "10.20.300", {10, 20, 300, {}, {}}},
      {"largest 64-bit number", "18446744073709551615.0.0", {18446744073709551615u, 0, 0, {}, {}}},
      {"pre-release", "1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
      {"numeric pre-release ids", "1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
      {"mixed pre-release ids", "1.0.0-x.7.z.92", {1, 0, 0, {"x", "7", "z", "92"}, {}}},
      {"alphanumeric id with leading zero", "1.0.0-0a.00b", {1, 0, 0, {"0a", "00b"}, {}}},
      {"hyphens inside ids", "1.0.0-alpha-a.b-c--", {1, 0, 0, {"alpha-a", "b-c--"}, {}}},
      {"hyphen only id", "1.0.0--", {1, 0, 0, {"-"}, {}}},
      {"build metadata", "1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}},
      {"build ids may have leading zeros", "1.0.0+001.0002", {1, 0, 0, {}, {"001", "0002"}}},
      {"both parts", "1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
      {"build with hyphens", "1.0.0+21AF26D3----117B344092BD", {1, 0, 0, {}, {"21AF26D3----117B344092BD"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto v = parse(row.text);
    ASSERT_TRUE(v.has_value()) << v.error().message;
    EXPECT_EQ(*v, row.expected);
    // The exact round trip shows nothing is normalised: ids keep their text, leading zeros
    // included.
    EXPECT_EQ(to_string(*v), row.text);
  }
}

struct RefusalRow {
  const char* name;
  const char* text;
  ParseErrorKind kind;
  // Byte offset into the text at which the error is reported.
  std::size_t position;
};

TEST(SemverTest, InvalidTextsAreRefusedWithKindAndPosition) {
  // An early end reports the text length, e.g. 3 for "1.0". A leading zero or an overflow points
  // at the start of its number, e.g. 4 for "1.0.01". An empty id points at the separator found in
  // its place, e.g. 8 for the second dot in "1.0.0-a..b". "1.0.0-a." counts as an early end at 8,
  // not as an empty id.
  const std::vector<RefusalRow> rows = {
      {"empty", "", ParseErrorKind::empty, 0},
      {"major only", "1", ParseErrorKind::unexpected_end, 1},
      {"no patch", "1.0", ParseErrorKind::unexpected_end, 3},
      {"dot without patch", "1.0.", ParseErrorKind::unexpected_end, 4},
      {"four numbers", "1.0.0.0", ParseErrorKind::unexpected_character, 5},
      {"leading zero in major", "01.0.0", ParseErrorKind::leading_zero, 0},
      {"leading zero in minor", "1.00.0", ParseErrorKind::leading_zero, 2},
      {"leading zero in patch", "1.0.01", ParseErrorKind::leading_zero, 4},
      {"major beyond 64 bits", "18446744073709551616.0.0", ParseErrorKind::overflow, 0},
      {"patch beyond 64 bits", "1.0.99999999999999999999", ParseErrorKind::overflow, 4},
      {"letter in minor", "1.a.0", ParseErrorKind::unexpected_character, 2},
      {"negative", "-1.0.0", ParseErrorKind::unexpected_character, 0},
      {"prefix v", "v1.0.0", ParseErrorKind::unexpected_character, 0},
      {"blank before", " 1.0.0", ParseErrorKind::unexpected_character, 0},
      {"blank after", "1.0.0 ", ParseErrorKind::unexpected_character, 5},
      {"empty pre-release", "1.0.0-", ParseErrorKind::unexpected_end, 6},
      {"leading zero in numeric pre-release id", "1.0.0-alpha.01", ParseErrorKind::leading_zero, 12},
      {"empty pre-release id", "1.0.0-a..b", ParseErrorKind::empty_identifier, 8},
      {"pre-release ends with a dot", "1.0.0-a.", ParseErrorKind::unexpected_end, 8},
      {"pre-release empty before build", "1.0.0-+b", ParseErrorKind::empty_identifier, 6},
      {"underscore in pre-release", "1.0.0-a_b", ParseErrorKind::unexpected_character, 7},
      {"empty build", "1.0.0+", ParseErrorKind::unexpected_end, 6},
      {"empty build id", "1.0.0+a..b", ParseErrorKind::empty_identifier, 8},
      {"second plus", "1.0.0+a+b", ParseErrorKind::unexpected_character, 7},
      {"non-ASCII in build", "1.0.0+\xc3\xa9", ParseErrorKind::unexpected_character, 6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto v = parse(row.text);
    // The message is built only when the assertion fails, and then v holds a Version that can be
    // printed.
    ASSERT_FALSE(v.has_value()) << to_string(*v);
    EXPECT_EQ(v.error().kind, row.kind) << v.error().message;
    EXPECT_EQ(v.error().position, row.position) << v.error().message;
    // Every refusal must carry readable text as well as a kind and a position.
    EXPECT_FALSE(v.error().message.empty());
  }
}

}  // namespace
