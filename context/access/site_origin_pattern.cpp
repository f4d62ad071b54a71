/*
 * Builds and tests the site's origin pattern. The site host becomes pattern text, and the text is
 * parsed into constructor parts whose missing or empty search, hash and root path are widened to
 * wildcards. The compiled pattern sits behind a shared const pointer, so copies of a
 * SiteOriginPattern share one compiled pattern.
 */
#include "context/access/site_origin_pattern.h"

#include <utility>

namespace mirelkin::context::access {

// A default-made value with no compiled pattern matches no address instead of dereferencing null.
bool SiteOriginPattern::matches(const url::Url& address) const { return pattern && pattern->test(address); }

std::string site_origin_pattern_text(std::string_view site_host) {
  return "https://" + std::string(site_host) + "/*";
}

std::expected<SiteOriginPattern, std::string> compile_origin_pattern(std::string_view pattern_text) {
  std::string text(pattern_text);
  auto init = url::parse_constructor_string(text);
  if (!init) return std::unexpected(init.error());

  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";

  auto compiled = url::UrlPattern::create(*init);
  if (!compiled) return std::unexpected(compiled.error());
  return SiteOriginPattern{.text = std::move(text),
                           .pattern = std::make_shared<const url::UrlPattern>(std::move(*compiled))};
}

std::expected<SiteOriginPattern, std::string> make_site_origin_pattern(std::string_view site_host) {
  return compile_origin_pattern(site_origin_pattern_text(site_host));
}

}  // namespace mirelkin::context::access
