// Bounded random inputs for the URL parser and the pattern compiler: no
// crash, no hang, and a parsed URL's href parses back to itself.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lib/url/url.h"
#include "lib/url/url_pattern.h"

namespace {

// Pieces that steer random inputs into the parser's interesting states.
const char* const k_pieces[] = {
    "http:",
    "https:",
    "file:",
    "ws:",
    "foo:",
    "data:",
    "mailto:",
    "//",
    "/",
    "\\",
    "?",
    "#",
    "@",
    ":",
    ".",
    "..",
    "%2e",
    "%2E%2e",
    "[",
    "]",
    "::",
    "1",
    "0x",
    "255",
    "256",
    ".0",
    "a",
    "Z",
    "xn--",
    "\xC3\xBC",
    "\xE2\x80\x8D",
    "\xF0\x9F\x98\x80",
    "\xFF",
    "\x80",
    " ",
    "\t",
    "\n",
    "%",
    "%41",
    "|",
    "C:",
    "c|",
    "localhost",
    "*",
    "(",
    ")",
    "{",
    "}",
    "+",
    "\\d",
    ":name",
    "(.*)",
    "[^/]",
    "&&",
    "--",
    "$",
    "^",
    "example.test",
    "8080",
    "!",
};

std::string random_input(std::mt19937& rng) {
  std::uniform_int_distribution<int> count(0, 12);
  std::uniform_int_distribution<size_t> pick(0, std::size(k_pieces) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> coin(0, 5);
  std::string s;
  for (int i = count(rng); i > 0; --i) {
    if (coin(rng) == 0)
      s.push_back(static_cast<char>(byte(rng)));
    else
      s += k_pieces[pick(rng)];
  }
  return s;
}

TEST(UrlRandom, ParserRoundTripsItsOwnOutput) {
  std::mt19937 rng(20261215);
  auto base = mirelkin::url::parse("https://user@example.test:8080/a/b?q#f");
  auto file_base = mirelkin::url::parse("file:///C:/dir/file");
  ASSERT_TRUE(base && file_base);
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string input = random_input(rng);
    const mirelkin::url::Url* bases[] = {nullptr, &*base, &*file_base};
    for (const mirelkin::url::Url* b : bases) {
      auto url = mirelkin::url::parse(input, b);
      if (!url) continue;
      ++parsed;
      std::string href = url->href();
      auto again = mirelkin::url::parse(href);
      ASSERT_TRUE(again.has_value()) << "input " << testing::PrintToString(input) << " href " << href;
      ASSERT_EQ(again->href(), href) << "input " << testing::PrintToString(input);
      (void)url->origin();
    }
  }
  EXPECT_GT(parsed, 1000);
}

TEST(UrlRandom, PatternCompilerNeverCrashes) {
  std::mt19937 rng(7);
  auto target = mirelkin::url::parse("https://example.test:8080/a/b?q=1#f");
  ASSERT_TRUE(target.has_value());
  int compiled = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string input = random_input(rng);
    auto init = mirelkin::url::parse_constructor_string(input);
    auto pattern = mirelkin::url::UrlPattern::create(input, std::string_view("https://example.test/"));
    if (!pattern) continue;
    ++compiled;
    (void)pattern->test(*target);
    mirelkin::url::UrlPatternInput in;
    in.text = input;
    in.base_url = "https://example.test/";
    (void)pattern->exec(in);
    // Rebuilding from the component strings must not crash. It usually
    // compiles to the same pathname, but the standard does not promise that
    // every pattern string reads back (a hostname "\\[" prints as "["), so
    // only a successful rebuild is compared.
    mirelkin::url::UrlPatternInit again{pattern->protocol(), pattern->username(), pattern->password(),
                                        pattern->hostname(), pattern->port(),     pattern->pathname(),
                                        pattern->search(),   pattern->hash(),     std::nullopt};
    auto rebuilt = mirelkin::url::UrlPattern::create(again);
    if (rebuilt) {
      EXPECT_EQ(rebuilt->pathname(), pattern->pathname()) << testing::PrintToString(input);
    }
  }
  EXPECT_GT(compiled, 100);
}

}  // namespace
