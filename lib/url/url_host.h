#pragma once

// Host parsing: domains (IDNA to ASCII), IPv4, IPv6 and opaque hosts.

#include <optional>
#include <string>
#include <string_view>

namespace mirelkin::url::detail {

// Parses a host string as it appears in a URL (still percent-encoded) and
// gives its serialization, or nullopt on failure. `is_opaque` selects the
// opaque-host rules of non-special schemes. Any thread.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// Domain to ASCII with the lenient (non-strict) rules; nullopt on failure.
// `domain` is UTF-8. Any thread.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace mirelkin::url::detail
