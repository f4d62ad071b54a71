#pragma once

// Link views: opening a link (in the system browser or in a view of its
// own), the unread badge from a link view's title, and its new-window policy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/app.h"

namespace mirelkin::shell {

// Reads a link id: an optional single "+" or "-", then one or more ASCII
// digits (leading zeros allowed) within the signed 64-bit range; nothing
// else. None for any other text. Any thread.
std::optional<std::int64_t> parse_link_id(std::string_view text);

// Opens the link whose id text is `id`, or the site view for "mirel". Does
// nothing for an empty or malformed id, an unknown link or an address that
// is not http(s). Reports nothing. Worker threads (the command and the tray
// task), never the host's main thread: opening a link view holds the
// link list's publication lock while it waits for the main thread (see
// Links).
void open_link_by_id(host::App& app, std::string_view id);

// The command `open_link`: reads "id", opens it and answers null (or the
// argument rejection). Worker thread (a detached task).
void open_link(host::App& app, host::Invocation& inv);

// The unread count at the start of a document title: after leading white
// space, "(" and a whole number up to the first ")" (or the end), trimmed of
// white space, trailing "+" signs dropped, one leading "+" allowed; 0 for
// anything else. Any thread.
std::uint32_t badge_count_from_title(std::string_view title);

// Title handler of a link view: sends the link's count to the rail page.
// Main thread.
void on_link_title_changed(host::App& app, std::string_view id_text, std::string_view title);

// New-window policy of link views: tel, http, https and mailto addresses go
// to the system's default handler; no window is ever opened. Main thread.
void link_new_window_policy(host::App& app, const url::Url& address);

// Navigation policy of link views: they may go anywhere the engine loads
// itself; mailto and tel addresses go to the system's default handler
// instead and the page stays. (The host never lets an address of another
// scheme through to the system.) Main thread.
bool link_navigation_policy(host::App& app, const url::Url& address);

}  // namespace mirelkin::shell
