// Fuzz target: any bytes as a URL Pattern constructor string, then matched
// against a fixed URL and against itself as a URL.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/url/url.h"
#include "lib/url/url_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)mirelkin::url::parse_constructor_string(input);
  auto pattern = mirelkin::url::UrlPattern::create(input, std::string_view("https://example.test/"));
  if (!pattern) return 0;
  static const auto target = mirelkin::url::parse("https://example.test:8080/a/b?q=1#f");
  (void)pattern->test(*target);
  mirelkin::url::UrlPatternInput self;
  self.text = std::string(input);
  self.base_url = "https://example.test/";
  (void)pattern->exec(self);
  return 0;
}
