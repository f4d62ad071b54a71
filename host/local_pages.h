#pragma once

// The host's local origin, where the embedded frontend files are served:
// scheme "mirelkin", host "app.localhost". Pure functions, any thread.

#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"

namespace mirelkin::host {

inline constexpr std::string_view k_local_scheme = k_local_page_scheme;
inline constexpr std::string_view k_local_host = "app.localhost";
inline constexpr std::string_view k_local_origin = "mirelkin://app.localhost";

// Takes an embedded page's name ("rail.html", "/rail.html"); gives its
// address at the local origin ("mirelkin://app.localhost/rail.html").
std::string local_page_address(std::string_view page);

// Takes a request address as the engine serialises it; gives what follows
// the local origin (path, query and fragment, "" for the origin alone) when
// the address is at exactly the local origin, and nothing for any other
// scheme, host, port or an address carrying user information.
std::optional<std::string> local_request_path(std::string_view address);

}  // namespace mirelkin::host
