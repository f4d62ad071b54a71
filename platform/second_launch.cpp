/*
 * Packs a second launch (its working folder and items) into one payload and unpacks it again, and
 * converts UTF-16 to UTF-8 lossily. Encoding puts the folder first and each item after a NUL byte.
 * Decoding splits on NUL for the current kind, or on '|' for the legacy kind, and the first piece
 * is always the folder.
 */
#include "platform/second_launch.h"

#include "lib/text/utf8.h"

namespace mirelkin::platform {

namespace {

// Empty text gives an empty folder and no items. "a||b" split on '|' gives folder "a" and items ""
// and "b".
SecondLaunch from_pieces(std::string_view text, char separator) {
  SecondLaunch launch;
  bool first = true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (first) {
      launch.working_folder = std::string(piece);
      first = false;
    } else {
      launch.items.emplace_back(piece);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return launch;
}

}  // namespace

std::string encode_second_launch(const SecondLaunch& launch, std::size_t max_bytes) {
  // A folder longer than max_bytes is sent as empty, not cut short.
  std::string payload = launch.working_folder.size() <= max_bytes ? launch.working_folder : std::string();
  for (const auto& item : launch.items) {
    // Each item needs its size plus one for the NUL. With max 10 and folder "abc", "defgh" fits (6
    // ≤ 7), and "x" then stops the loop (2 > 1), so every later item is dropped.
    if (item.size() + 1 > max_bytes - payload.size()) break;
    payload.push_back('\0');
    payload += item;
  }
  return payload;
}

std::optional<SecondLaunch> decode_second_launch(std::uint32_t kind, std::string_view payload) {
  if (kind == k_second_launch_kind) return from_pieces(payload, '\0');
  if (kind == k_second_launch_kind_legacy) {
    // In the legacy kind, anything after the first NUL is ignored.
    return from_pieces(payload.substr(0, payload.find('\0')), '|');
  }
  return std::nullopt;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      text::append_utf8(out,
                        0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // A surrogate that has no partner becomes U+FFFD.
      text::append_utf8(out, 0xFFFD);
    } else {
      text::append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace mirelkin::platform
