#pragma once

// The program's bundled icon picture (icons/32x32.png), embedded unchanged
// when the program is built.

#include <cstdint>
#include <span>

namespace mirelkin::context {

// Gives the PNG bytes of the bundled 32 x 32 icon picture; they live in
// read-only data for the life of the process. Any thread.
std::span<const std::uint8_t> bundled_window_icon_png() noexcept;

}  // namespace mirelkin::context
