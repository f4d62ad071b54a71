#pragma once

// The one string literal the program writes into JSON and into scripts.
// Pure, any thread.

#include <string>
#include <string_view>

namespace mirelkin::text {

// `text` as a compact JSON string literal, quotes included: only the
// quotation mark, the backslash and the characters below U+0020 are escaped
// (\b \t \n \f \r, the others as \u00XX); every other byte (UTF-8 included,
// U+2028 and U+2029 too, which a script reads inside a string literal since
// ES2019) passes unchanged. The same literal is valid JavaScript. Any thread.
std::string json_string(std::string_view text);

}  // namespace mirelkin::text
