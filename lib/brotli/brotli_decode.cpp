/*
 * Decodes a whole Brotli stream held in memory with one decoder, kept in a unique_ptr whose
 * deleter destroys it on every return. All input goes in on the first call; the output buffer
 * doubles whenever the decoder runs out of room, and the loop ends only on success, an error or a
 * request for more input.
 */
#include "lib/brotli/brotli_decode.h"

#include <brotli/decode.h>

#include <memory>

namespace mirelkin::brotli {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> decode(std::span<const std::uint8_t> stream,
                                                std::size_t initial_capacity) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  // At least one byte, so that available_out is never zero on the first call.
  std::vector<std::uint8_t> out(initial_capacity > 0 ? initial_capacity : 1);
  std::size_t produced = 0;
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();

  for (;;) {
    std::uint8_t* next_out = out.data() + produced;
    std::size_t available_out = out.size() - produced;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
    // Recomputed from next_out on each pass because resizing may move the buffer. Example: initial
    // capacity 4 and 10 decoded bytes gives sizes 4, 8, then 16, trimmed to 10.
    produced = static_cast<std::size_t>(next_out - out.data());
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Anything after the last meta-block means the bytes were not one stream.
        if (available_in != 0) return std::nullopt;
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // All input was given at once, so this is a truncated stream.
        return std::nullopt;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace mirelkin::brotli
