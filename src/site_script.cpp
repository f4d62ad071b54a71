#include "src/site_script.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace mirelkin::embedded {
// src/site_script.js, embedded by the build (cmake/EmbedText.cmake).
extern const unsigned char site_script_js[];
extern const std::size_t site_script_js_size;
}  // namespace mirelkin::embedded

namespace mirelkin::shell {

namespace {

// Stands inside single quotes in the script's guard, exactly once.
constexpr std::string_view k_placeholder = "{{MIRELKIN_SITE_HOST}}";

// The host as the body of a single-quoted JS string literal: backslash, quote
// and every line terminator escaped, so no build-time value can end the
// literal or the line.
std::string js_single_quoted_body(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      static constexpr char k_hex[] = "0123456789abcdef";
      out += "\\x";
      out += k_hex[c >> 4];
      out += k_hex[c & 0xf];
    } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      // U+2028 and U+2029 end a line inside a script too.
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string_view site_script_template() {
  return {reinterpret_cast<const char*>(embedded::site_script_js), embedded::site_script_js_size};
}

std::string site_script(std::string_view site_host) {
  std::string script(site_script_template());
  if (const auto at = script.find(k_placeholder); at != std::string::npos) {
    script.replace(at, k_placeholder.size(), js_single_quoted_body(site_host));
  }
  return script;
}

}  // namespace mirelkin::shell
