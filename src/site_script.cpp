#include "src/site_script.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/text/json_string.h"
#include "src/embedded/site_script_js.h"

namespace mirelkin::shell {

namespace {

// A string literal in the script's guard, exactly once; the host's own
// literal takes its place, quotes and all.
constexpr std::string_view k_placeholder = "\"{{MIRELKIN_SITE_HOST}}\"";

}  // namespace

std::string_view site_script_template() {
  return {reinterpret_cast<const char*>(embedded::site_script_js), embedded::site_script_js_size};
}

std::string site_script(std::string_view site_host) {
  std::string script(site_script_template());
  if (const auto at = script.find(k_placeholder); at != std::string::npos) {
    script.replace(at, k_placeholder.size(), text::json_string(site_host));
  }
  return script;
}

}  // namespace mirelkin::shell
