/*
 * Checks the second-launch payload: a folder then each item, joined by NUL bytes with no trailing
 * separator, so empty items keep their place and bars or non-ASCII text pass unchanged. Encoding
 * under a byte limit keeps only the items that fit, in order, while decoding is keyed by a kind
 * number: 1543 splits at NUL, 1542 splits at bars and stops at the first NUL, and other kinds
 * decode to nothing. UTF-16 to UTF-8 conversion is checked separately.
 */
#include "platform/second_launch.h"

#include <gtest/gtest.h>

namespace mirelkin::platform {
namespace {

using namespace std::string_literals;

TEST(SecondLaunchPayload, EncodeDecodeRoundTrip) {
  struct Row {
    const char* name;
    SecondLaunch launch;
    std::string payload;
  };
  const Row rows[] = {
      {"folder and items",
       {"/home/ana", {"/usr/bin/mirelkin", "--hidden"}},
       "/home/ana\0/usr/bin/mirelkin\0--hidden"s},
      {"no items", {"/home/ana", {}}, "/home/ana"},
      {"empty folder", {"", {"prog"}}, "\0prog"s},
      {"empty items keep their place", {"/w", {"", "a", ""}}, "/w\0\0a\0"s},
      {"non-ASCII and bars", {"/tmp/fólder ü", {"prog", "Čaj|€ 😀"}}, "/tmp/fólder ü\0prog\0Čaj|€ 😀"s},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(encode_second_launch(row.launch), row.payload);
    // Each payload here decodes back to exactly its launch, so "/w\0\0a\0" must give three items,
    // the first and last empty.
    EXPECT_EQ(decode_second_launch(k_second_launch_kind, row.payload), row.launch);
  }
}

TEST(SecondLaunchPayload, WhatDoesNotFitIsLeftOutAndTheRestStillReads) {
  struct Row {
    const char* name;
    SecondLaunch launch;
    std::size_t max_bytes;
    SecondLaunch read;  // what the running copy reads of it
  };
  const std::string big(600'000, 'x');
  // Worked sizes: "/w\0ab\0c" is 2+1+2+1+1 = 7 bytes and fits; with "cd" it would be 8, so
  // encoding stops after "ab" and never tries "e". A 20-byte folder over a limit of 10 is emptied,
  // yet "\0p" still fits.
  const Row rows[] = {
      {"just fits", {"/w", {"ab", "c"}}, 7, {"/w", {"ab", "c"}}},
      {"the items from the first that does not fit on", {"/w", {"ab", "cd", "e"}}, 7, {"/w", {"ab"}}},
      {"a small item after a big one stays out", {"/w", {"p", big, "--hidden"}}, 1000, {"/w", {"p"}}},
      {"a folder too long by itself is empty", {std::string(20, 'f'), {"p"}}, 10, {"", {"p"}}},
      {"nothing fits but the folder", {"/w", {"p"}}, 3, {"/w", {}}},
      {"more than the running copy reads",
       {"/home/ana", {"/usr/bin/mirelkin", big, big, "--hidden"}},
       k_max_second_launch_payload,
       {"/home/ana", {"/usr/bin/mirelkin", big}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string payload = encode_second_launch(row.launch, row.max_bytes);
    // The limit caps the returned size in every row, including the one encoded at the decoder's
    // own maximum.
    EXPECT_LE(payload.size(), row.max_bytes);
    EXPECT_EQ(decode_second_launch(k_second_launch_kind, payload), row.read);
  }
}

TEST(SecondLaunchPayload, DecodeTable) {
  struct Row {
    const char* name;
    std::uint32_t kind;
    std::string payload;
    std::optional<SecondLaunch> expected;
  };
  // An empty payload still decodes to a launch with an empty folder, n NUL separators under 1543
  // give n items, and any other kind yields nullopt.
  const Row rows[] = {
      {"empty payload", 1543, "", SecondLaunch{"", {}}},
      {"only separators", 1543, "\0\0"s, SecondLaunch{"", {"", ""}}},
      {"1543 keeps bars", 1543, "/w\0a|b"s, SecondLaunch{"/w", {"a|b"}}},
      {"1542 splits at bars", 1542, "/w|prog|--hidden", SecondLaunch{"/w", {"prog", "--hidden"}}},
      {"1542 stops at the first NUL", 1542, "/w|a\0b|c"s, SecondLaunch{"/w", {"a"}}},
      {"1542 empty", 1542, "\0x"s, SecondLaunch{"", {}}},
      {"1542 trailing bar", 1542, "/w|", SecondLaunch{"/w", {""}}},
      {"other kind", 1544, "/w\0a"s, std::nullopt},
      {"kind zero", 0, "/w", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode_second_launch(row.kind, row.payload), row.expected);
  }
}

TEST(Utf16ToUtf8Lossy, Table) {
  struct Row {
    const char* name;
    std::u16string input;
    std::string expected;
  };
  // Each unpaired surrogate becomes U+FFFD (EF BF BD); with two highs before a low, only the first
  // high is replaced and the second pairs with the low.
  const Row rows[] = {
      {"ASCII", u"C:\\Users\\ana", "C:\\Users\\ana"},
      {"two and three bytes", u"é€", "é€"},
      {"surrogate pair", u"a\U0001F600b", "a😀b"},
      {"lone high surrogate", std::u16string{u'a', char16_t(0xD83D), u'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low surrogate", std::u16string{char16_t(0xDE00), u'x'}, "\xEF\xBF\xBDx"},
      {"high at the end", std::u16string{u'x', char16_t(0xD800)}, "x\xEF\xBF\xBD"},
      {"two highs then a low", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
       "\xEF\xBF\xBD😀"},
      {"reversed pair", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"NUL kept", std::u16string{u'a', u'\0', u'b'}, "a\0b"s},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(utf16_to_utf8_lossy(row.input), row.expected);
  }
}

}  // namespace
}  // namespace mirelkin::platform
