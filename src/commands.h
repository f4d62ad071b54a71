#pragma once

// The command dispatcher of the script bridge and the bodies of the
// commands that have no other home.

#include <cstdint>
#include <mutex>
#include <optional>

#include "host/app.h"

namespace mirelkin::shell {

// Managed state: the unread count that `set_unread` last put in the tray
// tooltip and in the rail's badge, each unknown until it was set there, so
// that a count the user already sees wakes neither the tray nor the rail's
// page again. Each is forgotten while its target is missing (no tray icon,
// no rail view) and when setting it failed, so the next count reaches it.
// Read and written by `set_unread`; the mutex guards both.
struct Unread {
  std::mutex mutex;
  std::optional<std::uint32_t> tooltip;
  std::optional<std::uint32_t> badge;

  Unread() = default;
  // For registration only (the state store moves the value in once).
  Unread(Unread&& other) noexcept : tooltip(other.tooltip), badge(other.badge) {}
};

// Dispatches one invocation: `notify`, `set_unread` and `print_page` run and
// answer at once; `set_links`, `open_link` and `rail_action` move into a
// detached task that answers. Gives false (and leaves the invocation
// unanswered) for any other name. Main thread.
bool invoke_handler(host::App& app, host::Invocation& inv);

// `notify` {title, body}: a desktop notification. Answers the invocation.
void notify(host::App& app, host::Invocation& inv);

// `set_unread` {n}: the tray tooltip and the site button's badge in the
// rail, each only when it does not show `n` already (see Unread; without
// that state, both every time). Answers the invocation.
void set_unread(host::App& app, host::Invocation& inv);

// `print_page`: prints the calling view. Answers null.
void print_page(host::App& app, host::Invocation& inv);

// `rail_action` {action}: "add" and "manage" open the site's link pages.
// Answers the invocation. Worker thread (a detached task).
void rail_action(host::App& app, host::Invocation& inv);

}  // namespace mirelkin::shell
