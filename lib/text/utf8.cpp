#include "lib/text/utf8.h"

#include <cstddef>

namespace mirelkin::text {

namespace {

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// How many bytes from `i` on form the longest well-formed start of a
// sequence (`good`, at least 1) and how long the sequence must be (`length`,
// 0 for a byte that cannot start one). The sequence is complete when
// good == length.
struct Sequence {
  std::size_t good;
  std::size_t length;
};

Sequence sequence_at(std::string_view bytes, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  if (b0 < 0x80) return {1, 1};
  // Length of the sequence and the allowed range of its second byte (the
  // narrower ranges rule out overlong forms, surrogates and values above
  // U+10FFFF).
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  }
  if (length == 0) return {1, 0};
  std::size_t good = 1;
  while (good < length && i + good < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i + good]);
    const unsigned char l = good == 1 ? lo : 0x80;
    const unsigned char h = good == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
    ++good;
  }
  return {good, length};
}

}  // namespace

bool utf8_valid(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Sequence s = sequence_at(bytes, i);
    if (s.good != s.length) return false;
    i += s.good;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Sequence s = sequence_at(bytes, i);
    if (s.good == s.length) {
      out.append(bytes.substr(i, s.length));
    } else {
      out.append(k_replacement);
    }
    i += s.good;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace mirelkin::text
