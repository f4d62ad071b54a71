// URL parser behaviour the public data does not pin down: errors as values,
// input decoding, the base-string overload and the raw getters.

#include <gtest/gtest.h>

#include <string>

#include "lib/url/url.h"

namespace {

using mirelkin::url::parse;

// Each input must give an error value with a non-empty message. The inputs cover empty text, no
// scheme, a missing host, an unclosed IPv6 bracket, a port above 65535, a space in the host, an
// IPv4 part above 255 and a bad percent escape in the host.
TEST(Url, FailuresAreValues) {
  const char* const rows[] = {"",
                              "no scheme",
                              "https://",
                              "http://[::1/",
                              "http://a:99999/",
                              "https://exa mple/",
                              "http://1.2.3.256/",
                              "https://%zz%/"};
  for (const char* input : rows) {
    SCOPED_TRACE(input);
    auto url = parse(input);
    EXPECT_FALSE(url.has_value());
    // error() may be read only when parse failed.
    if (!url) {
      EXPECT_FALSE(url.error().empty());
    }
  }
}

TEST(Url, InvalidUtf8BecomesReplacementCharacter) {
  struct Row {
    const char* name;
    std::string input;
    std::string href;
  };
  // Invalid bytes in the path become the replacement character, which is then percent-encoded; the
  // counts match utf8_lossy, e.g. two for the overlong pair.
  const Row rows[] = {
      {"lone continuation byte", "https://example.test/a\x80z", "https://example.test/a%EF%BF%BDz"},
      {"truncated sequence", "https://example.test/\xE2\x82", "https://example.test/%EF%BF%BD"},
      {"overlong encoding", "https://example.test/\xC0\xAF", "https://example.test/%EF%BF%BD%EF%BF%BD"},
      {"surrogate encoded", "https://example.test/\xED\xA0\x80",
       "https://example.test/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"valid multi-byte kept", "https://example.test/\xE2\x82\xAC", "https://example.test/%E2%82%AC"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto url = parse(row.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), row.href);
  }
  // In a host the replacement character is not allowed.
  EXPECT_FALSE(parse("https://exa\xFFmple.test/").has_value());
}

TEST(Url, BaseStringOverload) {
  // ".." climbs out of /a/b/, giving /a/c with the query and fragment kept. A base that does not
  // parse, or one with an opaque path, makes the whole call fail.
  auto url = parse("../c?q#f", "https://example.test/a/b/index.html");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://example.test/a/c?q#f");
  EXPECT_FALSE(parse("c", "not a base").has_value());
  EXPECT_FALSE(parse("c", "mailto:x@example.test").has_value());
}

TEST(Url, RawGettersKeepNullApartFromEmpty) {
  auto with_empty = parse("https://example.test/p?#");
  ASSERT_TRUE(with_empty.has_value());
  // query() and fragment() are optional, so a bare "?" or "#" reads as an empty string and an
  // absent one as nullopt; search() gives "" in both cases.
  EXPECT_EQ(with_empty->query(), std::optional<std::string>(""));
  EXPECT_EQ(with_empty->fragment(), std::optional<std::string>(""));
  EXPECT_EQ(with_empty->search(), "");
  EXPECT_EQ(with_empty->href(), "https://example.test/p?#");
  auto without = parse("https://example.test/p");
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->query().has_value());
  EXPECT_FALSE(without->fragment().has_value());
}

TEST(Url, PortsAndKinds) {
  // Scheme and host are lower-cased, and host() keeps the non-default port; origin() omits the
  // credentials.
  auto url = parse("HTTPS://User:Pw@Example.TEST:8443/x");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->port_number(), std::optional<std::uint16_t>(8443));
  EXPECT_EQ(url->host(), "example.test:8443");
  EXPECT_EQ(url->origin(), "https://example.test:8443");
  EXPECT_TRUE(url->is_special());
  EXPECT_TRUE(url->has_host());
  EXPECT_FALSE(url->has_opaque_path());
  auto mail = parse("mailto:someone@example.test");
  ASSERT_TRUE(mail.has_value());
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_FALSE(mail->has_host());
  EXPECT_EQ(mail->origin(), "null");
  auto idn = parse("https://b\xC3\xBC\x63her.example/");
  ASSERT_TRUE(idn.has_value());
  EXPECT_EQ(idn->hostname(), "xn--bcher-kva.example");
  // 443 is the https default port, so it is dropped and both texts parse to equal values.
  EXPECT_EQ(*parse("https://example.test:443/"), *parse("https://example.test/"));
}

}  // namespace
