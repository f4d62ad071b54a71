#pragma once

// The origin pattern of the site's pages: "https://" + site host + "/*",
// compiled as a URL pattern. A page address matches when it is the site host
// itself over HTTPS on the default port, with any path, query and fragment.
// Immutable once made; safe to share between threads.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "lib/url/url.h"
#include "lib/url/url_pattern.h"

namespace mirelkin::context::access {

struct SiteOriginPattern {
  std::string text;                                // "https://mirelkin.test/*"
  std::shared_ptr<const url::UrlPattern> pattern;  // compiled from text

  // Whether `address` (a parsed page address) matches all eight components.
  // Any thread.
  bool matches(const url::Url& address) const;
};

// "https://" + site_host + "/*". Any thread.
std::string site_origin_pattern_text(std::string_view site_host);

// Compiles a fresh pattern from `text`: parsed as a constructor string, an
// absent or empty search and hash set to "*", an absent, empty or "/"
// pathname set to "*", then compiled. Gives the pattern library's error text
// when the text does not make a valid pattern. Any thread.
std::expected<SiteOriginPattern, std::string> compile_origin_pattern(std::string_view text);

// compile_origin_pattern(site_origin_pattern_text(site_host)). Any thread.
std::expected<SiteOriginPattern, std::string> make_site_origin_pattern(std::string_view site_host);

}  // namespace mirelkin::context::access
