/*
 * Decodes PNG files from the source tree with decode_png and checks the size, the buffer length
 * and sample pixels. Pixels are laid out as RGBA, top row first and not premultiplied. A second
 * test feeds empty, foreign and truncated bytes and expects the libpng message text back as the
 * error.
 */
#include "lib/image/png.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mirelkin::image {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixel = std::array<std::uint8_t, 4>;

// The path is relative to MIRELKIN_SOURCE_DIR, which the build defines. A missing file is flagged,
// but an empty vector is still returned and then fails to decode.
Bytes read_source_file(const std::string& rel) {
  std::ifstream in(std::filesystem::path(MIRELKIN_SOURCE_DIR) / rel, std::ios::binary);
  EXPECT_TRUE(in.good()) << rel;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each pixel takes four bytes and rows are width pixels long. For (16,3) in a 32-wide picture that
// gives (3*32+16)*4 = 448. The size_t cast keeps y*width from wrapping in 32 bits.
Pixel at(const Rgba& picture, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(DecodePng, PicturesOfTheTreeDecodeToRgbaRowsTopToBottom) {
  struct Point {
    std::uint32_t x, y;
    Pixel rgba;
  };
  struct Row {
    std::string file;
    std::uint32_t side;
    std::vector<Point> points;
  };
  const std::vector<Row> rows = {
      // Transparent corners, the violet of the badge near its top (blue
      // strongest: a red/blue swap shows), a white stroke of the letter.
      {"icons/32x32.png",
       32,
       {{0, 0, {0, 0, 0, 0}},
        {16, 3, {159, 127, 233, 255}},
        {9, 16, {255, 255, 255, 255}},
        {31, 31, {0, 0, 0, 0}}}},
      // A light edge and a dark middle; the corner's colour is kept under
      // alpha 0 (not premultiplied).
      {"icons/tray.png",
       32,
       {{0, 0, {243, 245, 248, 0}}, {1, 16, {243, 245, 248, 255}}, {16, 16, {30, 41, 69, 255}}}},
      {"dist/mkn.png",
       96,
       {{0, 0, {0, 0, 0, 0}},
        {48, 10, {157, 124, 233, 255}},
        {48, 48, {255, 255, 255, 255}},
        {95, 95, {0, 0, 0, 0}}}},
      {"icons/128x128.png",
       128,
       {{0, 0, {0, 0, 0, 0}}, {64, 10, {146, 109, 231, 255}}, {64, 64, {255, 255, 255, 255}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const Bytes png = read_source_file(row.file);
    // The error() in the message below is only read when the assertion fails, that is when
    // decoding gave no value.
    auto picture = decode_png(png);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    EXPECT_EQ(picture->width, row.side);
    EXPECT_EQ(picture->height, row.side);
    // Asserted rather than expected, so the at() reads below never index past a short buffer.
    ASSERT_EQ(picture->rgba.size(), std::size_t{row.side} * row.side * 4);
    for (const Point& point : row.points) {
      SCOPED_TRACE(testing::Message() << point.x << "," << point.y);
      EXPECT_EQ(at(*picture, point.x, point.y), point.rgba);
    }
  }
}

TEST(DecodePng, BytesThatAreNoWholePngGiveLibpngsMessage) {
  const Bytes icon = read_source_file("icons/32x32.png");
  // cut(n) keeps the first n bytes of a valid icon. 8 bytes is just the PNG signature, 20 stops
  // inside the header and half the file stops inside the pixel data.
  const auto cut = [&](std::size_t size) {
    return Bytes(icon.begin(), icon.begin() + static_cast<std::ptrdiff_t>(size));
  };
  struct Row {
    std::string name;
    Bytes bytes;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"empty", {}, "png_image_begin_read_from_memory: invalid argument"},
      {"not a PNG",
       {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "Not a PNG file"},
      {"signature only", cut(8), "read beyond end of data"},
      {"header cut short", cut(20), "read beyond end of data"},
      {"pixel data cut short", cut(icon.size() / 2), "read beyond end of data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto picture = decode_png(row.bytes);
    ASSERT_FALSE(picture.has_value());
    // Messages are compared as exact strings, so they follow libpng's wording.
    EXPECT_EQ(picture.error(), row.error);
  }
}

}  // namespace
}  // namespace mirelkin::image
