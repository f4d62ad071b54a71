#include "context/access/caller.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace mirelkin::context::access {
namespace {

constexpr std::array<std::string_view, 2> k_local_origins = {"http://app.localhost", "https://app.localhost"};

TEST(ClassifyCaller, OnlyTheHostsOwnOriginsAreLocal) {
  struct Row {
    std::string name;
    std::string address;
    OriginKind kind;
  };
  const std::vector<Row> rows = {
      {"rail page", "http://app.localhost/rail.html", OriginKind::Local},
      {"root with query and fragment", "http://app.localhost/?a=1#x", OriginKind::Local},
      {"https local origin", "https://app.localhost/rail.html", OriginKind::Local},
      {"host in upper case", "http://APP.LOCALHOST/rail.html", OriginKind::Local},
      {"another scheme, same host", "ftp://app.localhost/rail.html", OriginKind::Remote},
      {"ws scheme, same host", "ws://app.localhost/", OriginKind::Remote},
      {"longer host", "http://app.localhost.evil.test/rail.html", OriginKind::Remote},
      {"prefixed host", "http://evilapp.localhost/rail.html", OriginKind::Remote},
      {"subdomain", "http://x.app.localhost/", OriginKind::Remote},
      {"shorter host", "http://localhost/", OriginKind::Remote},
      {"local host as user info", "http://app.localhost@evil.test/", OriginKind::Remote},
      {"local host as user and password", "http://app.localhost:80@evil.test/", OriginKind::Remote},
      {"user info before the local host", "http://user:pw@app.localhost/", OriginKind::Remote},
      {"another port", "http://app.localhost:8080/", OriginKind::Remote},
      {"explicit default port", "http://app.localhost:80/", OriginKind::Local},
      {"site page", "https://mirelkin.test/app", OriginKind::Remote},
      {"blob of the local origin", "blob:http://app.localhost/1234", OriginKind::Remote},
      {"data address", "data:text/html,hi", OriginKind::Remote},
      {"not an address", "app.localhost/rail.html", OriginKind::Remote},
      {"empty", "", OriginKind::Remote},
  };
  const LocalOrigins parsed_origins(k_local_origins);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + ": " + row.address);
    const Caller caller = classify_caller(row.address, k_local_origins);
    EXPECT_EQ(caller.kind, row.kind);
    EXPECT_EQ(caller.address, row.address);
    EXPECT_EQ(classify_caller(row.address, parsed_origins).kind, row.kind);
  }
}

TEST(ClassifyCaller, SingleOriginFormAndSchemeSeparation) {
  EXPECT_EQ(classify_caller("http://app.localhost/rail.html", "http://app.localhost").kind,
            OriginKind::Local);
  // With only the http origin given, the https form of the host is someone else.
  EXPECT_EQ(classify_caller("https://app.localhost/rail.html", "http://app.localhost").kind,
            OriginKind::Remote);
  // A local origin that does not parse makes nothing local.
  EXPECT_EQ(classify_caller("http://app.localhost/", "app.localhost").kind, OriginKind::Remote);
}

TEST(ClassifyCaller, RemoteCallerKeepsItsParsedAddress) {
  const Caller caller = classify_caller("https://mirelkin.test:443/app?x=1#top", k_local_origins);
  ASSERT_TRUE(caller.parsed.has_value());
  EXPECT_EQ(caller.parsed->hostname(), "mirelkin.test");
  EXPECT_EQ(caller.parsed->port(), "");
  EXPECT_FALSE(classify_caller("::not a url::", k_local_origins).parsed.has_value());
}

}  // namespace
}  // namespace mirelkin::context::access
