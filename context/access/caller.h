#pragma once

// Who invokes a command: the host's own local page, or any other page with
// its address. The host classifies each caller from the engine's committed
// address of the calling page, never from anything the page's script says.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/url/url.h"

namespace mirelkin::context::access {

enum class OriginKind { Local, Remote };

struct Caller {
  OriginKind kind = OriginKind::Remote;
  std::string address;             // the page address as given
  std::optional<url::Url> parsed;  // the parsed address; none when it does not parse

  // A caller of either kind with `address` parsed once, for hosts that know
  // the kind already. Any thread.
  static Caller local(std::string_view address);
  static Caller remote(std::string_view address);
};

// The host's own local origins, parsed once. An origin text that does not
// parse stands for nothing.
class LocalOrigins {
 public:
  // Parses `origins` (as "mirelkin://app.localhost"). Any thread.
  explicit LocalOrigins(std::span<const std::string_view> origins);
  // Whether `page` has exactly the scheme and host (port included) of one
  // of the origins. Any thread.
  bool contains(const url::Url& page) const;

 private:
  std::vector<url::Url> origins_;
};

// Classifies the page at `page_address`. It is Local only when the address
// parses, carries no user name or password, and its scheme and host (port
// included) are exactly those of one of `local_origins` (as the program's
// "mirelkin://app.localhost"): another scheme for the same host, a longer or
// shorter host, another port or a local host written into the user-info part
// are all Remote. Any thread.
Caller classify_caller(std::string_view page_address, const LocalOrigins& local_origins);
Caller classify_caller(std::string_view page_address, std::span<const std::string_view> local_origins);
Caller classify_caller(std::string_view page_address, std::string_view local_origin);

}  // namespace mirelkin::context::access
