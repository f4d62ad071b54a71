/*
 * Builds and recognises local-origin addresses by plain text comparison against k_local_origin,
 * without parsing the URL.
 */
#include "host/local_pages.h"

namespace mirelkin::host {

std::string local_page_address(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  std::string address(k_local_origin);
  address += '/';
  address += page;
  return address;
}

std::optional<std::string> local_request_path(std::string_view address) {
  // The prefix must match exactly, case included.
  if (!address.starts_with(k_local_origin)) return std::nullopt;
  std::string_view rest = address.substr(k_local_origin.size());
  // "mirelkin://app.localhost.evil", ":8080" or "@host" continue the
  // authority: not our origin.
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  return std::string(rest);
}

}  // namespace mirelkin::host
