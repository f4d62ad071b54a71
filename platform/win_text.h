#pragma once

// UTF-8 / UTF-16 conversions for the Windows files of the platform layer.
// Windows only; any thread.

#include <expected>
#include <string>
#include <string_view>

#include "platform/second_launch.h"

namespace mirelkin::platform::win {

// UTF-8 text as UTF-16; an error for bytes that are not UTF-8.
std::expected<std::wstring, std::string> widen(std::string_view text);

// UTF-16 as UTF-8, U+FFFD for every unpaired surrogate.
inline std::string narrow(std::wstring_view text) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// The text of a Win32 error code.
std::string error_text(unsigned long code);

}  // namespace mirelkin::platform::win
