/*
 * Checks that classify_caller marks an address Local only when its scheme, host and port match one
 * of the given local origins exactly, and marks it Remote otherwise. The origins can be passed in
 * three forms: the raw array of strings, a LocalOrigins built once from that array, or a single
 * origin string. Each form must agree on every address. The returned Caller also carries the
 * address exactly as given and, when the address parses, its parsed form.
 */
#include "context/access/caller.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "host/local_pages.h"

namespace mirelkin::context::access {
namespace {

// The program's one local origin, as the host classifies callers with it.
constexpr std::array<std::string_view, 1> k_local_origins = {host::k_local_origin};

// Each row pairs an address with its expected kind. The rows cover lookalike and partial hosts,
// user info placed before or around the local host, explicit ports, other schemes over the same
// host, wrapped addresses such as blob and data, and input that is not an address at all.
TEST(ClassifyCaller, OnlyTheHostsOwnOriginsAreLocal) {
  struct Row {
    std::string name;
    std::string address;
    OriginKind kind;
  };
  const std::vector<Row> rows = {
      {"rail page", "mirelkin://app.localhost/rail.html", OriginKind::Local},
      {"root with query and fragment", "mirelkin://app.localhost/?a=1#x", OriginKind::Local},
      {"origin alone", "mirelkin://app.localhost", OriginKind::Local},
      {"scheme in upper case", "MIRELKIN://app.localhost/rail.html", OriginKind::Local},
      // The host of an address of this scheme is kept as written.
      {"host in upper case", "mirelkin://APP.LOCALHOST/rail.html", OriginKind::Remote},
      // The local host over the web's schemes is some other server's.
      {"http, same host", "http://app.localhost/rail.html", OriginKind::Remote},
      {"https, same host", "https://app.localhost/rail.html", OriginKind::Remote},
      {"http root with query and fragment", "http://app.localhost/?a=1#x", OriginKind::Remote},
      {"http host in upper case", "http://APP.LOCALHOST/rail.html", OriginKind::Remote},
      {"http explicit default port", "http://app.localhost:80/", OriginKind::Remote},
      {"another scheme, same host", "ftp://app.localhost/rail.html", OriginKind::Remote},
      {"ws scheme, same host", "ws://app.localhost/", OriginKind::Remote},
      {"longer host", "mirelkin://app.localhost.evil.test/rail.html", OriginKind::Remote},
      {"prefixed host", "mirelkin://evilapp.localhost/rail.html", OriginKind::Remote},
      {"subdomain", "mirelkin://x.app.localhost/", OriginKind::Remote},
      {"shorter host", "mirelkin://localhost/", OriginKind::Remote},
      {"no host", "mirelkin:///rail.html", OriginKind::Remote},
      {"no slashes", "mirelkin:app.localhost/rail.html", OriginKind::Remote},
      {"local host as user info", "mirelkin://app.localhost@evil.test/", OriginKind::Remote},
      {"local host as user and password", "mirelkin://app.localhost:80@evil.test/", OriginKind::Remote},
      {"user info before the local host", "mirelkin://user:pw@app.localhost/", OriginKind::Remote},
      {"user name only before the local host", "mirelkin://user@app.localhost/rail.html", OriginKind::Remote},
      {"another port", "mirelkin://app.localhost:8080/", OriginKind::Remote},
      {"port 80", "mirelkin://app.localhost:80/", OriginKind::Remote},
      {"http lookalike host", "http://app.localhost.evil.test/rail.html", OriginKind::Remote},
      {"http local host as user info", "http://app.localhost@evil.test/", OriginKind::Remote},
      {"site page", "https://mirelkin.test/app", OriginKind::Remote},
      {"blob of the local origin", "blob:mirelkin://app.localhost/1234", OriginKind::Remote},
      {"data address", "data:text/html,hi", OriginKind::Remote},
      {"not an address", "app.localhost/rail.html", OriginKind::Remote},
      {"empty", "", OriginKind::Remote},
  };
  // Parsing the origins once into LocalOrigins must give the same answer as passing the raw array,
  // so the loop checks both overloads against the same expected kind.
  const LocalOrigins parsed_origins(k_local_origins);
  for (const auto& row : rows) {
    // Expectations inside the loop would otherwise fail with no hint of which row broke.
    SCOPED_TRACE(row.name + ": " + row.address);
    const Caller caller = classify_caller(row.address, k_local_origins);
    EXPECT_EQ(caller.kind, row.kind);
    // The address is kept verbatim for every row, including remote, unparsable and empty ones.
    EXPECT_EQ(caller.address, row.address);
    EXPECT_EQ(classify_caller(row.address, parsed_origins).kind, row.kind);
  }
}

TEST(ClassifyCaller, SingleOriginFormAndSchemeSeparation) {
  EXPECT_EQ(classify_caller("mirelkin://app.localhost/rail.html", host::k_local_origin).kind,
            OriginKind::Local);
  // Origins of the web's schemes work the same way: only the exact scheme
  // and host (port included) are local.
  EXPECT_EQ(classify_caller("http://app.localhost/rail.html", "http://app.localhost").kind,
            OriginKind::Local);
  // Port 80 is http's default, so the written-out port drops away and matches the origin given
  // without a port. The same ":80" under mirelkin stays Remote in the first test.
  EXPECT_EQ(classify_caller("http://app.localhost:80/", "http://app.localhost").kind, OriginKind::Local);
  // With only the http origin given, the https form of the host is someone else.
  EXPECT_EQ(classify_caller("https://app.localhost/rail.html", "http://app.localhost").kind,
            OriginKind::Remote);
  // The exact host under a scheme other than the origin's is not local.
  EXPECT_EQ(classify_caller("mirelkin://app.localhost/rail.html", "http://app.localhost").kind,
            OriginKind::Remote);
  // A local origin that does not parse makes nothing local.
  EXPECT_EQ(classify_caller("mirelkin://app.localhost/", "app.localhost").kind, OriginKind::Remote);
}

TEST(ClassifyCaller, RemoteCallerKeepsItsParsedAddress) {
  // Port 443 is https's default, so the parsed address reports an empty port, as the check below
  // expects.
  const Caller caller = classify_caller("https://mirelkin.test:443/app?x=1#top", k_local_origins);
  ASSERT_TRUE(caller.parsed.has_value());
  EXPECT_EQ(caller.parsed->hostname(), "mirelkin.test");
  EXPECT_EQ(caller.parsed->port(), "");
  // When the address does not parse, parsed is left empty.
  EXPECT_FALSE(classify_caller("::not a url::", k_local_origins).parsed.has_value());
}

}  // namespace
}  // namespace mirelkin::context::access
