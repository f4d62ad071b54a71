#pragma once

// PNG pictures decoded to RGBA pixels.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "lib/image/rgba.h"

namespace mirelkin::image {

// Takes the bytes of a PNG file (any colour type, bit depth or interlacing);
// gives its pixels as 8-bit RGBA, or libpng's message when the bytes are not
// a PNG it can decode (a bad signature, a truncated or corrupt stream). Any
// thread.
std::expected<Rgba, std::string> decode_png(std::span<const std::uint8_t> png);

}  // namespace mirelkin::image
