#pragma once

// A picture as plain 8-bit RGBA pixels.

#include <cstdint>
#include <vector>

namespace mirelkin::image {

struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // width * height * 4 bytes: rows top to bottom, each pixel R G B A, alpha
  // not premultiplied.
  std::vector<std::uint8_t> rgba;

  friend bool operator==(const Rgba&, const Rgba&) = default;
};

}  // namespace mirelkin::image
