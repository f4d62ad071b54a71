// URL Pattern behaviour beyond the public data: the site-address road used by
// access control, constructor-string parsing and errors as values.

#include <gtest/gtest.h>

#include <string>

#include "lib/url/url.h"
#include "lib/url/url_pattern.h"

namespace {

using mirelkin::url::parse;
using mirelkin::url::parse_constructor_string;
using mirelkin::url::UrlPattern;
using mirelkin::url::UrlPatternInit;
using mirelkin::url::UrlPatternInput;

// Builds a pattern from a site address the way access control does: the
// constructor string gives the init, absent or empty search and hash become
// "*", an absent, empty or "/" pathname becomes "*".
UrlPattern site_pattern(std::string_view address) {
  auto init = parse_constructor_string(address);
  EXPECT_TRUE(init.has_value()) << init.error();
  // Filling an absent or empty search and hash with "*" lets a site address match pages with any
  // query or fragment.
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  auto pattern = UrlPattern::create(*init);
  EXPECT_TRUE(pattern.has_value()) << pattern.error();
  return *pattern;
}

TEST(UrlPatternSiteRoad, ConstructorStringGivesComponents) {
  // Port is set to "" once the host has been read; username, password, search and hash stay
  // absent.
  auto init = parse_constructor_string("https://mirelkin.test/*");
  ASSERT_TRUE(init.has_value());
  EXPECT_EQ(init->protocol, "https");
  EXPECT_EQ(init->hostname, "mirelkin.test");
  EXPECT_EQ(init->port, "");
  EXPECT_EQ(init->pathname, "/*");
  EXPECT_FALSE(init->username.has_value());
  EXPECT_FALSE(init->password.has_value());
  EXPECT_FALSE(init->search.has_value());
  EXPECT_FALSE(init->hash.has_value());
}

TEST(UrlPatternSiteRoad, MatchesOnlyTheSiteOverHttps) {
  const UrlPattern pattern = site_pattern("https://mirelkin.test/*");
  // Username and password, absent from the init, come out as "*". Port "" admits only the scheme's
  // default, so :443 matches and :8443 does not.
  EXPECT_EQ(pattern.protocol(), "https");
  EXPECT_EQ(pattern.hostname(), "mirelkin.test");
  EXPECT_EQ(pattern.port(), "");
  EXPECT_EQ(pattern.username(), "*");
  EXPECT_EQ(pattern.password(), "*");
  struct Row {
    const char* name;
    const char* url;
    bool match;
  };
  // The hostname must match the whole host after URL parsing lowers its case, so prefixes,
  // suffixes, subdomains and a trailing dot all fail.
  const Row rows[] = {
      {"page with path, query and fragment", "https://mirelkin.test/app/inbox?tab=2&q=a%20b#top", true},
      {"root page", "https://mirelkin.test/", true},
      {"explicit default port", "https://mirelkin.test:443/x", true},
      {"upper-case host", "https://MIRELKIN.test/x", true},
      {"credentials", "https://user:pw@mirelkin.test/x", true},
      {"plain http", "http://mirelkin.test/x", false},
      {"websocket scheme", "wss://mirelkin.test/x", false},
      {"subdomain", "https://sub.mirelkin.test/x", false},
      {"other host", "https://example.test/x", false},
      {"host with the site as prefix", "https://mirelkin.test.example/x", false},
      {"host with the site as suffix", "https://evilmirelkin.test/x", false},
      {"other port", "https://mirelkin.test:8443/x", false},
      {"trailing-dot host", "https://mirelkin.test./x", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto url = parse(row.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(pattern.test(*url), row.match);
    // The string input road must agree with the parsed-URL road.
    UrlPatternInput input;
    input.text = row.url;
    auto tested = pattern.test(input);
    ASSERT_TRUE(tested.has_value());
    EXPECT_EQ(*tested, row.match);
  }
}

TEST(UrlPatternSiteRoad, PathPrefixPatternKeepsItsPath) {
  const UrlPattern pattern = site_pattern("https://mirelkin.test/app/*");
  EXPECT_EQ(pattern.pathname(), "/app/*");
  EXPECT_TRUE(pattern.test(*parse("https://mirelkin.test/app/x")));
  EXPECT_FALSE(pattern.test(*parse("https://mirelkin.test/other")));
}

TEST(UrlPattern, ExecGivesNamedAndNumberedGroups) {
  // :sub names a hostname group, :id admits digits only, and the final * becomes the numbered
  // group "0".
  auto pattern = UrlPattern::create("https://:sub.example.test/books/:id(\\d+)/*");
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  UrlPatternInput input;
  input.text = "https://shop.example.test/books/42/cover/large";
  auto result = pattern->exec(input);
  // The outer expected reports an input error and the inner optional a non-match; both layers are
  // checked.
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value());
  const auto& r = **result;
  EXPECT_EQ(r.hostname.groups.at("sub"), "shop");
  EXPECT_EQ(r.pathname.groups.at("id"), "42");
  EXPECT_EQ(r.pathname.groups.at("0"), "cover/large");
  // "x" fails \d+, so the call succeeds but gives no match.
  input.text = "https://shop.example.test/books/x/cover";
  result = pattern->exec(input);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
}

TEST(UrlPattern, IgnoreCaseAppliesToPathQueryAndFragment) {
  auto pattern = UrlPattern::create("https://example.test/Docs/*", std::nullopt, {.ignore_case = true});
  ASSERT_TRUE(pattern.has_value());
  EXPECT_TRUE(pattern->test(*parse("https://example.test/docs/a")));
  auto strict = UrlPattern::create("https://example.test/Docs/*");
  ASSERT_TRUE(strict.has_value());
  EXPECT_FALSE(strict->test(*parse("https://example.test/docs/a")));
}

TEST(UrlPattern, MalformedPatternsAreErrors) {
  struct Row {
    const char* name;
    const char* pattern;
  };
  // The rows cover a relative pattern with no base, an open brace, a name used twice, an unclosed
  // class, a group starting with ?, a space in the host and a port above 65535.
  const Row rows[] = {
      {"relative without base", "/path/*"},
      {"unclosed group", "https://example.test/{a"},
      {"duplicate name", "https://example.test/:a/:a"},
      {"bad regexp", "https://example.test/(a[)"},
      {"regexp starting with ?", "https://example.test/(?x)"},
      {"bad host", "https://exa mple.test/"},
      {"port out of range", "https://example.test:99999/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto pattern = UrlPattern::create(row.pattern);
    EXPECT_FALSE(pattern.has_value());
    if (!pattern) {
      EXPECT_FALSE(pattern.error().empty());
    }
  }
}

TEST(UrlPattern, InitWithBaseUrlInInputIsAnError) {
  auto pattern = UrlPattern::create(UrlPatternInit{});
  ASSERT_TRUE(pattern.has_value());
  UrlPatternInput input;
  input.init = UrlPatternInit{};
  input.base_url = "https://example.test/";
  // An init input with a base_url is an error for both test and exec, unlike a bad base on a text
  // input below.
  EXPECT_FALSE(pattern->test(input).has_value());
  EXPECT_FALSE(pattern->exec(input).has_value());
  // A text input with a base that does not parse matches nothing.
  UrlPatternInput text;
  text.text = "/a";
  text.base_url = "not a url";
  auto tested = pattern->test(text);
  ASSERT_TRUE(tested.has_value());
  // The unparsable base gives a plain false, not an error.
  EXPECT_FALSE(*tested);
}

}  // namespace

namespace {

TEST(UrlPattern, RunawayBacktrackingEndsAsNoMatch) {
  // Nested quantifiers against a long non-matching path backtrack
  // exponentially; the match is bounded and reported as no match.
  auto pattern = UrlPattern::create("https://example.test/((?:a+)+b)");
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  // A path of 40 a's followed by ! can never end in b.
  auto url = parse("https://example.test/" + std::string(40, 'a') + "!");
  ASSERT_TRUE(url.has_value());
  EXPECT_FALSE(pattern->test(*url));
  // A short matching path still matches, so the bound does not cut off ordinary matches.
  EXPECT_TRUE(pattern->test(*parse("https://example.test/aaab")));
}

}  // namespace

namespace {

// Regexp groups are read with script-engine rules where ICU's differ.
TEST(UrlPattern, RegexpGroupsFollowScriptRules) {
  struct Row {
    const char* name;
    const char* pathname;
    const char* input;
    bool match;
  };
  // Subtraction removes a from a-z, so /a is refused; intersecting digits with 0-1 keeps 1.
  const Row rows[] = {
      {"\\d matches ASCII digits", "/(\\d+)", "/42", true},
      {"code point escape", "/(\\u{61}+)", "/aaa", true},
      {"code point escape in a class", "/([\\u{61}-\\u{63}]+)", "/abc", true},
      {"set subtraction", "/([[a-z]--a])", "/a", false},
      {"set intersection", "/([\\d&&[0-1]])", "/1", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UrlPatternInit init;
    init.pathname = row.pathname;
    auto pattern = UrlPattern::create(init);
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    UrlPatternInput input;
    // The input gives only a pathname, through an init.
    input.init = UrlPatternInit{};
    input.init->pathname = row.input;
    auto tested = pattern->test(input);
    ASSERT_TRUE(tested.has_value());
    EXPECT_EQ(*tested, row.match);
  }
  // Identity escapes of letters are errors in Unicode mode.
  UrlPatternInit bad;
  bad.pathname = "/(\\m)";
  // \m is not a defined escape, so creation fails.
  EXPECT_FALSE(UrlPattern::create(bad).has_value());
}

}  // namespace
