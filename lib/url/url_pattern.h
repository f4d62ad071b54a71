#pragma once

// WHATWG URL Pattern Standard: constructor-string parsing, pattern-string
// parsing, component compilation and matching. A compiled UrlPattern is
// immutable and safe to share between threads.

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/url/url.h"

namespace mirelkin::url {

// The URLPatternInit dictionary; an absent member is std::nullopt.
struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash, base_url;
};

struct UrlPatternOptions {
  bool ignore_case = false;
};

struct UrlPatternComponentResult {
  std::string input;
  std::map<std::string, std::optional<std::string>> groups;
};

struct UrlPatternResult {
  UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// One input to test or exec: a URL string with an optional base, or an init.
struct UrlPatternInput {
  std::optional<UrlPatternInit> init;
  std::string text;
  std::optional<std::string> base_url;
};

// Parses a constructor string (lenient tokenizing) into its components,
// before any defaults are applied; the standard's "parse a constructor
// string". Errors are TypeError texts.
std::expected<UrlPatternInit, std::string> parse_constructor_string(std::string_view input);

class UrlPattern {
 public:
  // new URLPattern(input, baseURL?, options?)
  static std::expected<UrlPattern, std::string> create(
      std::string_view input, std::optional<std::string_view> base_url = std::nullopt,
      UrlPatternOptions options = {});
  // new URLPattern(init, options?)
  static std::expected<UrlPattern, std::string> create(const UrlPatternInit& init,
                                                       UrlPatternOptions options = {});

  // The component pattern strings, as the standard's getters give them.
  std::string protocol() const;
  std::string username() const;
  std::string password() const;
  std::string hostname() const;
  std::string port() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
  bool has_regexp_groups() const;

  // Whether all eight components of `url` match. Any thread.
  bool test(const Url& url) const;
  // test() and exec() of the standard; an input that cannot be processed
  // (a text or base URL that does not parse, an init member that does not
  // canonicalize) gives false / nullopt; an init given together with a base
  // URL gives an error (the standard's TypeError). Any thread.
  std::expected<bool, std::string> test(const UrlPatternInput& input) const;
  std::expected<std::optional<UrlPatternResult>, std::string> exec(const UrlPatternInput& input) const;

  struct Compiled;

 private:
  explicit UrlPattern(std::shared_ptr<const Compiled> compiled);
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace mirelkin::url
