/*
 * Checks the embedded file table. The checks cover which frontend files it holds and in what
 * order, and that each stored Brotli stream decodes back to the matching file under dist. They
 * also cover the stream details the build relies on, exact-key lookup, rejection of cut,
 * lengthened and corrupt streams, decoding of large output, and how CSP hashes combine. Where the
 * program's table lacks a case, a test builds its own EmbeddedFileTable from files, global hashes
 * and per-page hashes, in that order.
 */
#include "context/embedded_files.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using mirelkin::context::embedded_file_table;
using mirelkin::context::EmbeddedFile;
using mirelkin::context::EmbeddedFileTable;
using mirelkin::context::PageCspHashes;
using Bytes = std::vector<std::uint8_t>;

// Keys start with '/', which substr(1) drops, so "/mkn.png" maps to dist/mkn.png.
Bytes read_dist_file(std::string_view key) {
  std::filesystem::path path =
      std::filesystem::path(MIRELKIN_SOURCE_DIR) / "dist" / std::string(key.substr(1));
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A linear search by key. On a miss it records a failure and returns a static empty entry, so
// callers still get a reference; its stored span is empty.
const EmbeddedFile& entry(std::string_view key) {
  for (const auto& f : embedded_file_table().asset_iter()) {
    if (f.key == key) return f;
  }
  ADD_FAILURE() << "no entry " << key;
  static const EmbeddedFile none{};
  return none;
}

TEST(EmbeddedFilesTest, TableHoldsTheThreeFrontendFilesInTableOrder) {
  std::vector<std::string_view> keys;
  for (const auto& f : embedded_file_table().asset_iter()) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string_view>{"/mkn.png", "/rail.html", "/index.html"}));
}

TEST(EmbeddedFilesTest, EveryEntryDecodesToItsFrontendFile) {
  for (const auto& f : embedded_file_table().asset_iter()) {
    SCOPED_TRACE(std::string(f.key));
    auto decoded = embedded_file_table().asset_get(f.key);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, read_dist_file(f.key));
  }
}

TEST(EmbeddedFilesTest, EveryStreamDeclaresA22BitWindow) {
  // Stream header: bit 0 set (not 16), bits 1-3 = 22 - 17.
  for (const auto& f : embedded_file_table().asset_iter()) {
    SCOPED_TRACE(std::string(f.key));
    ASSERT_FALSE(f.stored.empty());
    // 0x0B is binary 1011: bit 0 is 1 and bits 1–3 hold 5, and 17 + 5 = 22.
    EXPECT_EQ(f.stored[0] & 0x0F, 0x0B);
  }
}

TEST(EmbeddedFilesTest, PagesAreStoredCompressed) {
  for (std::string_view key : {"/rail.html", "/index.html"}) {
    SCOPED_TRACE(std::string(key));
    // The pages must shrink when stored. The picture is excluded because it is stored
    // uncompressed.
    EXPECT_LT(entry(key).stored.size(), read_dist_file(key).size());
  }
}

TEST(EmbeddedFilesTest, IconBytesStandUnchangedInsideItsStream) {
  const Bytes png = read_dist_file("/mkn.png");
  const auto stored = entry("/mkn.png").stored;
  // Stream header and one uncompressed meta-block header (3 bytes for a
  // length below 64 KiB), the picture, then the empty last meta-block.
  ASSERT_EQ(stored.size(), png.size() + 4);
  // The headers take bytes 0–2, so the PNG starts at offset 3 and the one byte after it closes the
  // stream.
  EXPECT_TRUE(std::equal(png.begin(), png.end(), stored.begin() + 3));
  EXPECT_EQ(stored.back(), 0x03);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), stored.begin() + 3));
}

// Keys must match byte for byte: no case folding, trimming, path normalising or prefix matching.
// The 11-byte view keeps the NUL inside the key.
TEST(EmbeddedFilesTest, AssetGetFindsOnlyExactKeys) {
  const auto table = embedded_file_table();
  struct Row {
    const char* name;
    std::string_view key;
    bool found;
  };
  const Row rows[] = {
      {"rail page", "/rail.html", true},
      {"start page", "/index.html", true},
      {"icon", "/mkn.png", true},
      {"no leading slash", "rail.html", false},
      {"capital letter", "/Rail.html", false},
      {"capital extension", "/rail.HTML", false},
      {"all capitals", "/RAIL.HTML", false},
      {"no extension", "/rail", false},
      {"trailing slash", "/rail.html/", false},
      {"double slash", "//rail.html", false},
      {"leading blank", " /rail.html", false},
      {"trailing NUL", std::string_view("/rail.html\0", 11), false},
      {"prefix of a key", "/rail.htm", false},
      {"empty", "", false},
      {"root", "/", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(table.asset_get(row.key).has_value(), row.found);
  }
}

TEST(EmbeddedFilesTest, TruncatedOrOverlongStreamGivesNothing) {
  for (std::string_view key : {"/rail.html", "/index.html", "/mkn.png"}) {
    SCOPED_TRACE(std::string(key));
    const auto stored = entry(key).stored;
    Bytes copy(stored.begin(), stored.end());
    // Every prefix from 0 to size − 1 bytes must fail to decode. The loop stops at the first
    // success so that a single fault is reported once.
    for (std::size_t len = 0; len < copy.size(); ++len) {
      const EmbeddedFile cut[] = {{"/cut", std::span<const std::uint8_t>(copy.data(), len)}};
      const EmbeddedFileTable table(cut, {}, {});
      if (table.asset_get("/cut").has_value()) {
        ADD_FAILURE() << "a stream cut to " << len << " of " << copy.size() << " bytes decoded";
        break;
      }
    }
    // One extra byte after a complete stream must also fail, so decoding requires the stream to
    // end exactly where the data ends.
    copy.push_back(0x00);
    const EmbeddedFile longer[] = {{"/long", copy}};
    EXPECT_FALSE(EmbeddedFileTable(longer, {}, {}).asset_get("/long").has_value());
  }
}

TEST(EmbeddedFilesTest, CorruptStreamGivesNothing) {
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const EmbeddedFile files[] = {{"/bad", garbage}};
  EXPECT_FALSE(EmbeddedFileTable(files, {}, {}).asset_get("/bad").has_value());
}

TEST(EmbeddedFilesTest, OutputLargerThanTheBufferItStartsWithIsDecodedWhole) {
  // A highly compressible file makes the decoder grow its buffer many times.
  Bytes original(300000);
  for (std::size_t i = 0; i < original.size(); ++i)
    original[i] = static_cast<std::uint8_t>("mirelkin "[i % 9]);
  Bytes stored(BrotliEncoderMaxCompressedSize(original.size()));
  std::size_t size = stored.size();
  ASSERT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, original.size(), original.data(), &size,
                                    stored.data()));
  stored.resize(size);
  // The stored form must be under 1% of the original, i.e. below 3,000 bytes.
  ASSERT_LT(stored.size() * 100, original.size());
  const EmbeddedFile files[] = {{"/big.txt", stored}};
  auto decoded = EmbeddedFileTable(files, {}, {}).asset_get("/big.txt");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, original);
}

// The program's table is built with no hashes, so every key gives an empty list, including unknown
// keys and "".
TEST(EmbeddedFilesTest, ProgramTableHasNoPolicyHashes) {
  const auto table = embedded_file_table();
  for (std::string_view key : {"/rail.html", "/index.html", "/mkn.png", "/other.html", ""}) {
    SCOPED_TRACE(std::string(key));
    EXPECT_TRUE(table.asset_csp_hashes(key).empty());
  }
}

// A page's own hashes come first in their given order, then the global ones. A page with no entry
// gets only the global list.
TEST(EmbeddedFilesTest, PolicyHashesArePageOwnThenGlobal) {
  const std::string_view global[] = {"sha256-G"};
  const std::string_view own[] = {"sha256-A1", "sha256-A2"};
  const PageCspHashes pages[] = {{"/a.html", own}};
  const EmbeddedFileTable table({}, global, pages);
  EXPECT_EQ(table.asset_csp_hashes("/a.html"),
            (std::vector<std::string_view>{"sha256-A1", "sha256-A2", "sha256-G"}));
  EXPECT_EQ(table.asset_csp_hashes("/b.html"), (std::vector<std::string_view>{"sha256-G"}));
}

}  // namespace
