#include "lib/text/file_name.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace mirelkin::text {

namespace {

using NativeChar = std::filesystem::path::value_type;
using NativeText = std::filesystem::path::string_type;

constexpr bool k_native_is_utf8 = sizeof(NativeChar) == 1;

// The most units that may follow the first unit of one character: three
// continuation bytes in UTF-8, the low surrogate in UTF-16.
constexpr std::size_t k_max_trailing_units = k_native_is_utf8 ? 3 : 1;

std::uint32_t unit_value(NativeChar unit) {
  return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<NativeChar>>(unit));
}

// Whether a unit continues a character begun before it.
bool continues_character(NativeChar unit) {
  const std::uint32_t code = unit_value(unit);
  if constexpr (k_native_is_utf8) {
    return (code & 0xC0) == 0x80;
  } else {
    return code >= 0xDC00 && code <= 0xDFFF;
  }
}

// The length of the longest prefix of `text` with at most `room` units that
// does not end inside a character. Ill-formed text (a longer run of trailing
// units than one character has) is cut where it is: there is no character to
// split there.
std::size_t cut_point(const NativeText& text, std::size_t room) {
  if (room >= text.size()) return text.size();
  std::size_t cut = room;
  for (std::size_t back = 0; back < k_max_trailing_units && cut > 0 && continues_character(text[cut]); ++back)
    --cut;
  return continues_character(text[cut]) ? room : cut;
}

struct Character {
  char32_t code;
  std::size_t units;
};

// The well-formed character that begins at `at`, or none when the unit
// there begins none.
std::optional<Character> character_at(const NativeText& text, std::size_t at) {
  const std::uint32_t first = unit_value(text[at]);
  if constexpr (k_native_is_utf8) {
    if (first < 0x80) return Character{first, 1};
    std::size_t units = 0;
    std::uint32_t code = 0, low = 0x80, high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
      units = 2, code = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
      units = 3, code = first & 0x0F;
      if (first == 0xE0) low = 0xA0;
      if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
      units = 4, code = first & 0x07;
      if (first == 0xF0) low = 0x90;
      if (first == 0xF4) high = 0x8F;
    } else {
      return std::nullopt;
    }
    if (at + units > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < units; ++i) {
      const std::uint32_t next = unit_value(text[at + i]);
      if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    return Character{code, units};
  } else {
    if (first < 0xD800 || first > 0xDFFF) return Character{first, 1};
    if (first >= 0xDC00 || at + 1 >= text.size()) return std::nullopt;
    const std::uint32_t next = unit_value(text[at + 1]);
    if (next < 0xDC00 || next > 0xDFFF) return std::nullopt;
    return Character{0x10000 + ((first - 0xD800) << 10) + (next - 0xDC00), 2};
  }
}

bool shows_as_itself(char32_t code) {
  if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return false;
  if (code == 0x2028 || code == 0x2029) return false;
  if (code == 0x061C || code == 0x200E || code == 0x200F) return false;
  if ((code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) return false;
  return true;
}

NativeText native_number(unsigned n) {
  const std::string digits = std::to_string(n);
  return NativeText(digits.begin(), digits.end());
}

}  // namespace

std::filesystem::path fit_file_name(const std::filesystem::path& name, std::size_t max_units) {
  const NativeText& text = name.native();
  if (text.size() <= max_units) return name;
  // The extension is what tells the system what the file is, so the stem
  // gives way first; an "extension" that long is rather the rest of a
  // sentence after a dot, and the name's beginning says more.
  const std::size_t dot = text.rfind(static_cast<NativeChar>('.'));
  if (dot != NativeText::npos && dot != 0 && text.size() - dot <= max_units / 2) {
    // The stem is longer than the room left (the whole name does not fit),
    // and that room holds at least one character of any width.
    const std::size_t stem = cut_point(text, max_units - (text.size() - dot));
    return std::filesystem::path(NativeText(text, 0, stem) + NativeText(text, dot));
  }
  return std::filesystem::path(NativeText(text, 0, cut_point(text, max_units)));
}

std::filesystem::path numbered_file_name(const std::filesystem::path& name, unsigned n,
                                         std::size_t max_units) {
  if (n == 0) return fit_file_name(name, max_units);
  NativeText number = native_number(n);
  number.insert(number.begin(), {static_cast<NativeChar>(' '), static_cast<NativeChar>('(')});
  number.push_back(static_cast<NativeChar>(')'));
  const std::filesystem::path fitted = fit_file_name(name, max_units - number.size());
  return std::filesystem::path(fitted.stem().native() + number + fitted.extension().native());
}

std::filesystem::path visible_file_name(const std::filesystem::path& name) {
  const NativeText& text = name.native();
  NativeText out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::optional<Character> character = character_at(text, at);
    if (!character) {
      out.push_back(text[at++]);
      continue;
    }
    if (shows_as_itself(character->code)) {
      out.append(text, at, character->units);
    } else {
      out.push_back(static_cast<NativeChar>('_'));
    }
    at += character->units;
  }
  return std::filesystem::path(std::move(out));
}

}  // namespace mirelkin::text
