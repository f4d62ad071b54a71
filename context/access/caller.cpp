#include "context/access/caller.h"

namespace mirelkin::context::access {
namespace {

bool same_scheme_and_host(const url::Url& page, const url::Url& origin) {
  return page.has_host() && origin.has_host() && page.scheme() == origin.scheme() &&
         page.host() == origin.host();
}

}  // namespace

Caller Caller::local(std::string_view address) {
  Caller caller = remote(address);
  caller.kind = OriginKind::Local;
  return caller;
}

Caller Caller::remote(std::string_view address) {
  Caller caller;
  caller.address = std::string(address);
  if (auto parsed = url::parse(address)) caller.parsed = std::move(*parsed);
  return caller;
}

Caller classify_caller(std::string_view page_address, std::span<const std::string_view> local_origins) {
  Caller caller = Caller::remote(page_address);
  if (!caller.parsed) return caller;
  const url::Url& page = *caller.parsed;
  // The host never serves its own pages under an address with credentials.
  if (!page.username().empty() || !page.password().empty()) return caller;
  for (const auto origin_text : local_origins) {
    const auto origin = url::parse(origin_text);
    if (origin && same_scheme_and_host(page, *origin)) {
      caller.kind = OriginKind::Local;
      break;
    }
  }
  return caller;
}

Caller classify_caller(std::string_view page_address, std::string_view local_origin) {
  return classify_caller(page_address, std::span<const std::string_view>(&local_origin, 1));
}

}  // namespace mirelkin::context::access
