// The pictures and the start page that the build embeds or bundles: their
// container formats and sizes, which other parts of the build rely on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a source-tree file as raw bytes. An unreadable file records a failure and returns an empty
// vector, which the callers' size checks then reject.
Bytes read_source_file(const std::string& rel) {
  std::ifstream in(std::filesystem::path(MIRELKIN_SOURCE_DIR) / rel, std::ios::binary);
  EXPECT_TRUE(in.good()) << rel;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Big-endian read, as PNG and ICNS store their numbers. The bytes 00 00 00 20 give 32. The caller
// must ensure at + 3 is in range.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}
// Little-endian read, used for the ICO directory fields.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t le16(const Bytes& b, std::size_t at) {
  // Both bytes are promoted to int before the shift, so the result fits before it is narrowed to
  // 16 bits.
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, interlace = 0;
};

// Reads the IHDR of a PNG that starts at `at`; fails the test when there is none.
PngHeader png_header(const Bytes& b, std::size_t at) {
  static const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 33 bytes is the 8-byte PNG signature, the 4-byte chunk length, the 4-byte chunk type, 13 bytes
  // of IHDR data and a 4-byte CRC.
  EXPECT_GE(b.size(), at + 33);
  // Returning an all-zero header makes the caller's expectations fail instead of reading past the
  // end.
  if (b.size() < at + 33) return {};
  EXPECT_TRUE(
      std::equal(std::begin(signature), std::end(signature), b.begin() + static_cast<std::ptrdiff_t>(at)));
  EXPECT_EQ(std::string(b.begin() + static_cast<std::ptrdiff_t>(at + 12),
                        b.begin() + static_cast<std::ptrdiff_t>(at + 16)),
            "IHDR");
  // IHDR data starts at 16: width at 16, height at 20, bit depth at 24, colour type at 25 and
  // interlace at 28, skipping the compression and filter bytes at 26 and 27.
  return {be32(b, at + 16), be32(b, at + 20), b[at + 24], b[at + 25], b[at + 28]};
}

void expect_square_rgba(const PngHeader& h, std::uint32_t side) {
  EXPECT_EQ(h.width, side);
  EXPECT_EQ(h.height, side);
  EXPECT_EQ(h.bit_depth, 8);
  EXPECT_EQ(h.colour_type, 6);  // RGBA
  EXPECT_EQ(h.interlace, 0);
}

// The @2x file doubles 128, so its side is 256.
TEST(BundledPicturesTest, PngFilesAreSquareRgbaOfTheirSize) {
  const struct {
    const char* file;
    std::uint32_t side;
  } rows[] = {
      {"dist/mkn.png", 96},
      {"icons/32x32.png", 32},
      {"icons/128x128.png", 128},
      {"icons/128x128@2x.png", 256},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    expect_square_rgba(png_header(read_source_file(row.file), 0), row.side);
  }
}

// An ICO file is a 6-byte header followed by 16-byte directory entries. Entry i starts at 6 + 16 ×
// i, so the 256-pixel entry (i = 6) starts at 102.
TEST(BundledPicturesTest, IcoHoldsSevenPngImagesFrom16To256) {
  const Bytes ico = read_source_file("icons/icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(ico, 0), 0);  // reserved
  EXPECT_EQ(le16(ico, 2), 1);  // icon
  const std::uint32_t sides[] = {16, 24, 32, 48, 64, 128, 256};
  ASSERT_EQ(le16(ico, 4), std::size(sides));
  for (std::size_t i = 0; i < std::size(sides); ++i) {
    SCOPED_TRACE(sides[i]);
    const std::size_t entry = 6 + 16 * i;
    ASSERT_GE(ico.size(), entry + 16);
    // A one-byte width or height cannot hold 256, so that size is stored as 0.
    EXPECT_EQ(ico[entry], sides[i] == 256 ? 0 : sides[i]);
    EXPECT_EQ(ico[entry + 1], sides[i] == 256 ? 0 : sides[i]);
    EXPECT_EQ(le16(ico, entry + 4), 1);   // planes
    EXPECT_EQ(le16(ico, entry + 6), 32);  // bits per pixel
    const std::uint32_t size = le32(ico, entry + 8);
    const std::uint32_t offset = le32(ico, entry + 12);
    // The sum is taken in size_t so a large offset plus size cannot wrap in 32 bits before the
    // bounds check.
    ASSERT_LE(std::size_t{offset} + size, ico.size());
    expect_square_rgba(png_header(ico, offset), sides[i]);
  }
}

// An ICNS file is the magic "icns" and a big-endian total length, then entries. Each entry has a
// 4-character type and a big-endian length that counts its own 8-byte header.
TEST(BundledPicturesTest, IcnsIsAContainerOfPngEntries) {
  const Bytes icns = read_source_file("icons/icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  EXPECT_EQ(be32(icns, 4), icns.size());
  const struct {
    const char* type;
    std::uint32_t side;
  } known[] = {{"icp4", 16},  {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256},
               {"ic09", 512}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512}};
  std::size_t at = 8;
  int entries = 0;
  // Requiring length ≥ 8 guarantees the walk always advances. The check after the loop requires
  // the last entry to end exactly at the end of the file.
  while (at + 8 <= icns.size()) {
    const std::string type(icns.begin() + static_cast<std::ptrdiff_t>(at),
                           icns.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const std::uint32_t length = be32(icns, at + 4);
    SCOPED_TRACE(type);
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size());
    const auto* k =
        std::find_if(std::begin(known), std::end(known), [&](const auto& e) { return type == e.type; });
    // An entry type missing from the table fails the test; a known type gives the side its PNG
    // must have.
    ASSERT_NE(k, std::end(known));
    expect_square_rgba(png_header(icns, at + 8), k->side);
    at += length;
    ++entries;
  }
  EXPECT_EQ(at, icns.size());
  EXPECT_GE(entries, 5);
}

// The page must be a single line ending in CRLF, so its only '\n' is the last byte. It must
// contain no script.
TEST(BundledPicturesTest, StartPageIsOneLineShowingTheIconAndTheName) {
  const Bytes page = read_source_file("dist/index.html");
  const std::string text(page.begin(), page.end());
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(text.find('\n'), text.size() - 1);  // a single line
  EXPECT_NE(text.find("<html lang=\"ms\">"), std::string::npos);
  EXPECT_NE(text.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(text.find("<title>Mirelkin</title>"), std::string::npos);
  EXPECT_NE(text.find("<img src=\"mkn.png\" width=\"72\" height=\"72\" alt=\"\">"), std::string::npos);
  EXPECT_NE(text.find("<p>Mirelkin\u2026</p>"), std::string::npos);
  EXPECT_EQ(text.find("<script"), std::string::npos);
}

}  // namespace
