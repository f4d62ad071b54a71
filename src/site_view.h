#pragma once

// The site view "mirel": its first address, its creation, the navigation
// policy that keeps it on the site host, and loading a site page in it.

#include <string>
#include <string_view>

#include "host/app.h"

namespace mirelkin::shell {

// The operating system's name in the first address.
#ifdef _WIN32
inline constexpr std::string_view k_os_name = "windows";
#else
inline constexpr std::string_view k_os_name = "linux";
#endif

// "https://" + site host + "/app?app=" + OS name + "&appv=" + version, the
// values inserted as they are. Any thread.
std::string site_start_address(std::string_view version);

// "https://" + site host + path (path unchanged). Any thread.
std::string site_address(std::string_view path);

// Adds the site view to window "main" at logical (0, 0) with `size`, loading
// `start` with the start-up script, the navigation policy and the download
// handler. Gives the host's error. Main thread (the setup hook).
host::Status add_site_view(host::App& app, const url::Url& start, host::LogicalSize size);

// Navigation policy of the site view: true for the site host (any scheme,
// any port), for data addresses and for blob addresses that a page of the
// site host made; other http, https, tel and mailto addresses go to the
// system's default handler and, like every other address (about, the
// program's local pages, another origin's blob), are refused. Main thread.
bool site_navigation_policy(host::App& app, const url::Url& address);

// Loads the site page at `path` in the site view (when it exists), then
// activates the site view and shows window "main". Reports nothing. Any
// thread.
void open_site_path(host::App& app, std::string_view path);

}  // namespace mirelkin::shell
