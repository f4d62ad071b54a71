#pragma once

// A Brotli stream written by hand for data that does not compress: its bytes
// stand unchanged inside the stream, in uncompressed meta-blocks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace mirelkin::embed {

inline constexpr std::size_t k_max_meta_block = std::size_t{1} << 24;

// Least-significant-bit-first writer, as the Brotli format packs its bits.
class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (used_ == 0) out_.push_back(0);
      if ((value >> i) & 1u) out_.back() |= static_cast<std::uint8_t>(1u << used_);
      used_ = (used_ + 1) % 8;
    }
  }
  void align() { used_ = 0; }  // pad bits stay 0
  void raw(const std::uint8_t* data, std::size_t size) {
    align();
    out_.insert(out_.end(), data, data + size);
  }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
  int used_ = 0;
};

// One stream of uncompressed meta-blocks: the stream header for the given
// window (18 to 24 bits), each chunk of at most 16 MiB as an uncompressed meta-block
// (ISLAST 0, the fewest nibbles that hold MLEN-1, ISUNCOMPRESSED 1, then the
// bytes from the next byte boundary), and an empty last meta-block.
inline std::vector<std::uint8_t> uncompressed_stream(std::span<const std::uint8_t> data, int window_bits) {
  BitWriter w;
  w.bits(1, 1);                                             // WBITS is not 16
  w.bits(static_cast<std::uint32_t>(window_bits - 17), 3);  // WBITS = 17 + n
  for (std::size_t off = 0; off < data.size(); off += k_max_meta_block) {
    std::size_t len = std::min(k_max_meta_block, data.size() - off);
    auto mlen_minus_1 = static_cast<std::uint32_t>(len - 1);
    int nibbles = 4;
    while (nibbles < 6 && (mlen_minus_1 >> (nibbles * 4)) != 0) ++nibbles;
    w.bits(0, 1);  // ISLAST
    w.bits(static_cast<std::uint32_t>(nibbles - 4), 2);
    w.bits(mlen_minus_1, nibbles * 4);
    w.bits(1, 1);  // ISUNCOMPRESSED
    w.raw(data.data() + off, len);
  }
  w.bits(1, 1);  // ISLAST
  w.bits(1, 1);  // ISLASTEMPTY
  return w.take();
}

}  // namespace mirelkin::embed
