#pragma once

// Decoding of one complete Brotli (RFC 7932) stream held in memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mirelkin::brotli {

// Decodes `stream`, which must be exactly one complete Brotli stream, into a
// new buffer whose capacity starts at `initial_capacity` and grows as needed.
// Gives nothing on any decoding error: corrupt data, a stream cut short
// before its last meta-block ends, or bytes left over after that end. No
// state is kept between calls. Any thread, several at once.
std::optional<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> stream,
                                                std::size_t initial_capacity);

}  // namespace mirelkin::brotli
