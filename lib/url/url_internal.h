#pragma once

// Parser internals shared by url.cpp and url_pattern.cpp: the URL record, the
// parser entry with a state override (used by the pattern canonicalizers) and
// the percent-encode sets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/url/url.h"

namespace mirelkin::url {

struct Url::Record {
  std::string scheme;
  std::string username;
  std::string password;
  // Serialized host; nullopt when the URL has no host, "" for the empty host.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  // When opaque_path is false this is the serialized path: every segment
  // preceded by "/". When true it is the opaque path string.
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  // Filled once a parse completes.
  std::string href;
};

namespace detail {

enum class State {
  none,
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  hostname,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component };

// Runs the basic URL parser on `input` into `url`. With `state_override`
// other than none the parser starts in that state on an existing record
// (as the setters do); without it `url` must be a fresh record. Returns
// false on failure. Any thread.
bool basic_parse(std::string_view input, const Url::Record* base, Url::Record& url,
                 State state_override = State::none);

// Appends `input` to `out`, percent-encoding the bytes in `set` and every
// byte at or above 0x80. Any thread.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);

// The URL path serializer. Any thread.
std::string serialize_path(const Url::Record& url);

// Builds href from the components. Any thread.
std::string serialize(const Url::Record& url);

// Default port of a special scheme, or nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace detail
}  // namespace mirelkin::url
