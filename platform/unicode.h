#pragma once

// Small Unicode helpers shared by the platform layer. Pure, any thread.

#include <string>
#include <string_view>

namespace mirelkin::platform {

// `bytes` as valid UTF-8: every maximal ill-formed subsequence (a stray or
// truncated sequence, an overlong form, a surrogate, a value above U+10FFFF)
// becomes one U+FFFD; valid text passes unchanged.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of `code_point` (which must be a Unicode scalar
// value) to `out`.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace mirelkin::platform
