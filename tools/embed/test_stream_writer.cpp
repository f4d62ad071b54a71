/*
 * Tests that uncompressed_stream output decodes back to its input through
 * mirelkin::brotli::decode. Sizes straddle each MLEN nibble count and the 16 MiB meta-block limit,
 * and every window from 18 to 24 bits is tried.
 */
#include "tools/embed/stream_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/brotli/brotli_decode.h"

namespace {

using mirelkin::embed::k_max_meta_block;
using mirelkin::embed::uncompressed_stream;

// A shift-and-xor generator with a fixed seed gives the same non-constant bytes on every run.
std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::uint32_t x = 2463534242u;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

TEST(StreamWriterTest, StreamsDecodeToTheirBytesAcrossLengthFieldSizes) {
  struct Row {
    const char* name;
    std::size_t size;
    // 4 header bits, then ISLAST, 2 nibble-count bits, MLEN-1 and ISUNCOMPRESSED. With four
    // nibbles that is 4+1+2+16+1 = 24 bits, so 3 bytes. Five nibbles give 28 bits and six give 32,
    // both padded to 4 bytes.
    std::size_t header;  // bytes before the data
  };
  const Row rows[] = {
      {"empty", 0, 0},
      {"one byte", 1, 3},
      {"largest with four nibbles", 65536, 3},
      {"smallest with five nibbles", 65537, 4},
      {"largest with five nibbles", std::size_t{1} << 20, 4},
      {"smallest with six nibbles", (std::size_t{1} << 20) + 1, 4},
      {"one full meta-block", k_max_meta_block, 4},
      {"two meta-blocks", k_max_meta_block + 3, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto data = pattern(row.size);
    const auto stream = uncompressed_stream(data, 22);
    auto decoded = mirelkin::brotli::decode(stream, stream.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == data);
    // Only the first meta-block is compared, because a second one starts after its own header.
    if (row.size > 0) {
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + std::min(row.size, k_max_meta_block),
                             stream.begin() + static_cast<std::ptrdiff_t>(row.header)));
    }
  }
}

TEST(StreamWriterTest, EveryLargeWindowSizeGivesAValidHeader) {
  const auto data = pattern(1000);
  for (int window_bits = 18; window_bits <= 24; ++window_bits) {
    SCOPED_TRACE(window_bits);
    const auto stream = uncompressed_stream(data, window_bits);
    // Bit 0 is 1 and bits 1 to 3 hold window_bits-17, so 22 gives 1|(5<<1) = 0x0B.
    EXPECT_EQ(stream[0] & 0x0F, 1 | ((window_bits - 17) << 1));
    auto decoded = mirelkin::brotli::decode(stream, stream.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == data);
  }
}

}  // namespace
