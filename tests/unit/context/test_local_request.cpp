/*
 * Checks how resolve_local_request maps a request string onto an entry of an embedded file table.
 * Each row names a request and the key it must land on, or nullptr for no page at all. check_rows
 * compares the returned key, and also the body and content type, against what the table's
 * asset_get and content_type_for give for that key. The program's own table covers path
 * normalisation: query, fragment, percent escapes, separators, trailing slash and a missing
 * extension. A fixture table built from Brotli-compressed strings covers folder start pages, an
 * entry that fails to decode and a table with no start page.
 */
#include "context/local_request.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using mirelkin::context::content_type_for;
using mirelkin::context::embedded_file_table;
using mirelkin::context::EmbeddedFile;
using mirelkin::context::EmbeddedFileTable;
using mirelkin::context::resolve_local_request;

// key is compared by value with the response's key, so it may point at any string with the same
// text.
struct Row {
  const char* name;
  std::string_view request;
  const char* key;  // nullptr: no page
};

// A found response must carry the expected key, the table's decoded bytes for that key and the
// extension-based content type. A nullptr key requires that nothing is returned. The body check
// takes asset_get as the reference for what the resolver should serve.
void check_rows(const EmbeddedFileTable& table, const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + ": \"" + std::string(row.request) + "\"");
    auto response = resolve_local_request(table, row.request);
    if (row.key == nullptr) {
      // The streamed key is evaluated only when the expectation fails, that is only when a
      // response exists, so the dereference never meets an empty optional.
      EXPECT_FALSE(response.has_value()) << response->key;
      continue;
    }
    // An ASSERT here returns from check_rows, so the rows after a missing response are not checked
    // at all.
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->key, row.key);
    EXPECT_EQ(response->body, table.asset_get(row.key));
    EXPECT_EQ(response->content_type, content_type_for(row.key));
  }
}

// Paths in any sub-folder, dot segments, wrong letter case and unknown names all fall back to
// /index.html. Escapes are decoded once, after the query and fragment are cut. So %3F stays in the
// path, and %2E%2E becomes a plain segment that still counts as dot-dot. Only a single trailing
// slash is dropped, so "/rail//" is unknown.
TEST(LocalRequestTest, ProgramTableAnswersEveryRequestWithTheRightFile) {
  check_rows(embedded_file_table(),
             {
                 {"origin alone", "", "/index.html"},
                 {"root", "/", "/index.html"},
                 {"rail page", "/rail.html", "/rail.html"},
                 {"rail page without leading slash", "rail.html", "/rail.html"},
                 {"rail without extension", "/rail", "/rail.html"},
                 {"rail without slash or extension", "rail", "/rail.html"},
                 {"rail with trailing slash", "/rail/", "/rail.html"},
                 {"icon", "/mkn.png", "/mkn.png"},
                 {"icon, relative", "mkn.png", "/mkn.png"},
                 {"start page", "/index.html", "/index.html"},
                 {"start page without extension", "/index", "/index.html"},
                 {"query cut off", "/rail.html?x=1&y=/mkn.png", "/rail.html"},
                 {"fragment cut off", "/rail.html#top", "/rail.html"},
                 {"fragment before query mark", "/rail#a?b", "/rail.html"},
                 {"query only", "?/rail.html", "/index.html"},
                 {"unknown file", "/missing.html", "/index.html"},
                 {"unknown folder", "/sub/", "/index.html"},
                 {"known file in a sub-folder", "/sub/rail.html", "/index.html"},
                 {"icon in a deeper sub-folder", "/a/b/mkn.png", "/index.html"},
                 {"dot segment", "/./rail.html", "/index.html"},
                 {"dot-dot segment", "/sub/../rail.html", "/index.html"},
                 {"dot alone", "/.", "/index.html"},
                 {"dot-dot alone", "/..", "/index.html"},
                 {"escaped letter", "/%72ail.html", "/rail.html"},
                 {"escaped dot", "/rail%2Ehtml", "/rail.html"},
                 {"escaped lower-case hex", "/rail%2ehtml", "/rail.html"},
                 {"escaped leading slash", "%2Frail.html", "/rail.html"},
                 {"escaped trailing slash", "/rail.html%2F", "/rail.html"},
                 {"escaped question mark is part of the path", "/rail.html%3Fx", "/index.html"},
                 {"escaped dot-dot stays a segment", "/sub/%2E%2E/rail.html", "/index.html"},
                 {"bad escape stays literal", "/rail%zz", "/index.html"},
                 {"lone percent at the end", "/rail.html%", "/index.html"},
                 {"backslash separator", "\\rail.html", "/rail.html"},
                 {"mixed separators", "/sub\\..\\rail.html", "/index.html"},
                 {"escaped backslash", "%5Crail.html", "/rail.html"},
                 {"doubled separators", "//rail.html", "/rail.html"},
                 {"capital letters", "/RAIL.html", "/index.html"},
                 {"only one trailing slash is removed", "/rail//", "/index.html"},
             });
}

// Quality 11, window 22, text mode. The buffer is the encoder's worst-case bound plus 16 bytes of
// slack, and it is shrunk to the size the encoder reports having written.
std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A table with a sub-folder start page and an entry that does not decode,
// for the lookups that the program's own three files never reach.
class LocalRequestFolderTest : public testing::Test {
 protected:
  std::vector<std::uint8_t> docs_ = compress("<p>docs</p>");
  std::vector<std::uint8_t> page_ = compress("<p>a</p>");
  std::vector<std::uint8_t> start_ = compress("<p>start</p>");
  std::vector<std::uint8_t> script_ = compress("let a = 1;");
  // These bytes do not come from compress, so the "/broken" row below expects the lookup to pass
  // over this entry and fall back to the start page.
  const std::uint8_t broken_[4] = {0xff, 0xff, 0xff, 0xff};
  // Declared after the vectors the entries are built from, because members are initialised in
  // declaration order; moving these arrays up would build entries from vectors not yet
  // constructed.
  const EmbeddedFile with_start_[5] = {{"/docs/index.html", docs_},
                                       {"/a.html", page_},
                                       {"/broken", broken_},
                                       {"/app.js", script_},
                                       {"/index.html", start_}};
  // A single page and no /index.html, for the case where an unmatched request has nothing to fall
  // back to.
  const EmbeddedFile without_start_[1] = {{"/a.html", page_}};
};

TEST_F(LocalRequestFolderTest, LookupsRunInOrderAndSkipWhatDoesNotDecode) {
  // "/docs" and "/docs/" both reach the folder's own index.html before the top-level start page is
  // considered, and "/a" gains .html.
  check_rows(EmbeddedFileTable(with_start_, {}, {}),
             {
                 {"folder", "/docs", "/docs/index.html"},
                 {"folder with trailing slash", "/docs/", "/docs/index.html"},
                 {"folder start page by name", "/docs/index.html", "/docs/index.html"},
                 {"folder start page without extension", "/docs/index", "/docs/index.html"},
                 {"page without extension", "/a", "/a.html"},
                 {"entry that does not decode", "/broken", "/index.html"},
                 {"other file type", "/app.js", "/app.js"},
             });
}

TEST_F(LocalRequestFolderTest, TableWithoutStartPageLeavesUnknownRequestsUnanswered) {
  // Without a start page, even the bare origin "" gets no response, while a known page still
  // resolves.
  check_rows(EmbeddedFileTable(without_start_, {}, {}), {
                                                            {"known page", "/a", "/a.html"},
                                                            {"origin alone", "", nullptr},
                                                            {"unknown page", "/b.html", nullptr},
                                                        });
}

// Only the final extension decides: ".js" and a name like "/png" that has no dot both get the
// octet-stream default.
TEST(LocalRequestTest, ContentTypeFollowsTheExtension) {
  EXPECT_EQ(content_type_for("/rail.html"), "text/html");
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/mkn.png"), "image/png");
  EXPECT_EQ(content_type_for("/app.js"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/png"), "application/octet-stream");
}

}  // namespace
