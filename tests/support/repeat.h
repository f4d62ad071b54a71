#pragma once

// Test helper: a text made of one unit written `times` times over, in the
// narrow or the wide form (file names in UTF-8 or UTF-16).

#include <cstddef>
#include <string>
#include <string_view>

namespace mirelkin::testing {

template <class Char>
std::basic_string<Char> repeat_text(std::basic_string_view<Char> unit, std::size_t times) {
  std::basic_string<Char> out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

inline std::string repeat(std::string_view unit, std::size_t times) { return repeat_text(unit, times); }
inline std::wstring repeat(std::wstring_view unit, std::size_t times) { return repeat_text(unit, times); }

}  // namespace mirelkin::testing
