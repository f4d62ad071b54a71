#include "context/default_window_icon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "context/bundled_icon.h"

namespace {

#ifndef _WIN32
struct Pixel {
  std::uint8_t r, g, b, a;
};

Pixel at(const mirelkin::context::DefaultWindowIcon& icon, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &icon.rgba[(y * icon.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(DefaultWindowIconTest, BundledPictureLoadsAt32By32AsRgba) {
  auto icon = mirelkin::context::load_default_window_icon();
  ASSERT_TRUE(icon.has_value()) << icon.error().text;
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->rgba.size(), 4096u);

  // Transparent corner outside the round badge.
  EXPECT_EQ(at(*icon, 0, 0).a, 0);
  EXPECT_EQ(at(*icon, 31, 31).a, 0);
  // The badge's violet near its top: opaque, blue strongest, then red, then
  // green. A red/blue swap or a wrong byte order shows here.
  Pixel violet = at(*icon, 16, 3);
  EXPECT_EQ(violet.a, 255);
  EXPECT_GT(violet.b, violet.r);
  EXPECT_GT(violet.r, violet.g);
  // A white stroke of the letter.
  Pixel white = at(*icon, 9, 16);
  EXPECT_EQ(white.a, 255);
  EXPECT_GE(white.r, 240);
  EXPECT_GE(white.g, 240);
  EXPECT_GE(white.b, 240);
}

TEST(DefaultWindowIconTest, BundledPictureIsTheIconFileUnchanged) {
  std::ifstream in(std::filesystem::path(MIRELKIN_SOURCE_DIR) / "icons/32x32.png", std::ios::binary);
  ASSERT_TRUE(in.good());
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto embedded = mirelkin::context::bundled_window_icon_png();
  EXPECT_EQ(std::vector<std::uint8_t>(embedded.begin(), embedded.end()), file);
}
#endif

}  // namespace
