/*
 * Turns a calling page's address into a Caller, parsing it once and keeping both the raw text and
 * the parsed form. The kind starts as Remote and becomes Local only through Caller::local, or when
 * classify_caller finds the parsed page among the parsed LocalOrigins. The narrower
 * classify_caller overloads wrap their origin texts into a LocalOrigins and delegate, so every
 * classification goes through the same checks.
 */
#include "context/access/caller.h"

#include <utility>

namespace mirelkin::context::access {
namespace {

// Both addresses need a host, so two addresses without one never match, even when their schemes
// are equal.
bool same_scheme_and_host(const url::Url& page, const url::Url& origin) {
  return page.has_host() && origin.has_host() && page.scheme() == origin.scheme() &&
         page.host() == origin.host();
}

}  // namespace

Caller Caller::local(std::string_view address) {
  // Built through remote so that parsing happens in one place; only the kind differs.
  Caller caller = remote(address);
  caller.kind = OriginKind::Local;
  return caller;
}

Caller Caller::remote(std::string_view address) {
  Caller caller;
  caller.address = std::string(address);
  // An address that does not parse leaves parsed empty but keeps its text.
  if (auto parsed = url::parse(address)) caller.parsed = std::move(*parsed);
  return caller;
}

LocalOrigins::LocalOrigins(std::span<const std::string_view> origins) {
  for (const auto text : origins) {
    if (auto origin = url::parse(text)) origins_.push_back(std::move(*origin));
  }
}

bool LocalOrigins::contains(const url::Url& page) const {
  for (const auto& origin : origins_) {
    if (same_scheme_and_host(page, origin)) return true;
  }
  return false;
}

Caller classify_caller(std::string_view page_address, const LocalOrigins& local_origins) {
  Caller caller = Caller::remote(page_address);
  // An unparsable address stays Remote.
  if (!caller.parsed) return caller;
  const url::Url& page = *caller.parsed;
  // The host never serves its own pages under an address with credentials.
  if (!page.username().empty() || !page.password().empty()) return caller;
  if (local_origins.contains(page)) caller.kind = OriginKind::Local;
  return caller;
}

Caller classify_caller(std::string_view page_address, std::span<const std::string_view> local_origins) {
  return classify_caller(page_address, LocalOrigins(local_origins));
}

Caller classify_caller(std::string_view page_address, std::string_view local_origin) {
  // The one-element span only has to outlive the LocalOrigins constructor, which parses the text
  // at once.
  return classify_caller(page_address, std::span<const std::string_view>(&local_origin, 1));
}

}  // namespace mirelkin::context::access
