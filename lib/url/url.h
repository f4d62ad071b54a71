#pragma once

// WHATWG URL Standard: the basic URL parser, the serializer and the
// component getters. Thread-safe: a Url is a plain value.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mirelkin::url {

class Url {
 public:
  // The serialized URL (the standard's href).
  std::string href() const;
  // Scheme followed by ":" ("https:"), as the standard's protocol getter.
  std::string protocol() const;
  // Scheme alone, lower case ("https").
  const std::string& scheme() const;
  const std::string& username() const;
  const std::string& password() const;
  // host:port, or the host alone when there is no port; empty when no host.
  std::string host() const;
  // Serialized host; empty when there is none.
  std::string hostname() const;
  // Port in decimal; empty when absent (the scheme's default is never kept).
  std::string port() const;
  std::optional<std::uint16_t> port_number() const;
  std::string pathname() const;
  // "?" + query, or empty when the query is null or empty.
  std::string search() const;
  // "#" + fragment, or empty when the fragment is null or empty.
  std::string hash() const;
  // ASCII serialization of the origin ("null" for an opaque origin).
  std::string origin() const;
  bool has_host() const;
  bool has_opaque_path() const;
  bool is_special() const;

  // Raw parts, for callers that need null and empty apart.
  const std::optional<std::string>& query() const;
  const std::optional<std::string>& fragment() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

  // Implementation state (the URL record of the standard).
  struct Record;
  explicit Url(std::shared_ptr<const Record> record);
  const Record& record() const;

 private:
  std::shared_ptr<const Record> record_;
};

// Parses `input` by the basic URL parser, against `base` when given. Any
// failure the standard names gives an error text; never a half-parsed URL.
std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);
std::expected<Url, std::string> parse(std::string_view input, std::string_view base);

}  // namespace mirelkin::url
