// Fuzz target: any bytes parsed as a URL, alone and against a base. A parsed
// URL's href must parse back to the same href.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto base = mirelkin::url::parse("https://user:pw@example.test:8080/a/b?q#f");
  for (const mirelkin::url::Url* b : {static_cast<const mirelkin::url::Url*>(nullptr), &*base}) {
    auto url = mirelkin::url::parse(input, b);
    if (!url) continue;
    auto again = mirelkin::url::parse(url->href());
    if (!again || again->href() != url->href()) std::abort();
    (void)url->origin();
    (void)url->host();
  }
  return 0;
}
