#pragma once

// UTF-8 checks and conversions. Pure, any thread.

#include <string>
#include <string_view>

namespace mirelkin::text {

// Whether `bytes` is well-formed UTF-8 (no stray or truncated sequence, no
// overlong form, no surrogate, nothing above U+10FFFF). Any thread.
bool utf8_valid(std::string_view bytes);

// `bytes` as valid UTF-8: every maximal ill-formed subsequence (a stray or
// truncated sequence, an overlong form, a surrogate, a value above U+10FFFF)
// becomes one U+FFFD; valid text passes unchanged. Any thread.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of `code_point` (which must be a Unicode scalar
// value) to `out`. Any thread.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace mirelkin::text
