#include "src/commands.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "src/link_views.h"
#include "src/links.h"
#include "src/report.h"
#include "src/site_view.h"
#include "src/tray.h"
#include "src/views.h"

namespace mirelkin::shell {

void notify(host::App& app, host::Invocation& inv) {
  auto title = host::read_string_arg(inv, "title");
  if (!title) return inv.responder->reject(std::move(title.error()));
  auto body = host::read_string_arg(inv, "body");
  if (!body) return inv.responder->reject(std::move(body.error()));
  report_failure("show_notification", app.show_notification(std::move(*title), std::move(*body)));
  inv.responder->resolve(nullptr);
}

namespace {

// What set_unread last put in one of its two places (see Unread): whether it
// shows `n` already, and what it shows after a try. The lock is held for the
// comparison or the replacement only.
bool shows(Unread& unread, std::optional<std::uint32_t> Unread::*place, std::uint32_t n) {
  std::lock_guard lock(unread.mutex);
  return unread.*place == n;
}
void now_shows(Unread& unread, std::optional<std::uint32_t> Unread::*place, std::optional<std::uint32_t> n) {
  std::lock_guard lock(unread.mutex);
  unread.*place = n;
}

}  // namespace

void set_unread(host::App& app, host::Invocation& inv) {
  auto n = host::read_u32_arg(inv, "n");
  if (!n) return inv.responder->reject(std::move(n.error()));
  // A host without the state: both places are set every time.
  Unread unknown;
  Unread& shown = app.app_state<Unread>() ? *app.app_state<Unread>() : unknown;
  if (!find_main_tray(app)) {
    now_shows(shown, &Unread::tooltip, std::nullopt);
  } else if (!shows(shown, &Unread::tooltip, *n)) {
    std::string tooltip(k_tray_tooltip);
    if (*n > 0) tooltip += " (" + std::to_string(*n) + ")";
    const auto set = app.set_tray_tooltip(k_tray_id, std::move(tooltip));
    report_failure("set_tray_tooltip", set);
    now_shows(shown, &Unread::tooltip, set ? std::optional(*n) : std::nullopt);
  }
  if (!shows(shown, &Unread::badge, *n)) {
    const bool sent = eval_in_rail(app, "window.setBadge && window.setBadge('" + std::string(k_site_view) +
                                            "', " + std::to_string(*n) + ")");
    now_shows(shown, &Unread::badge, sent ? std::optional(*n) : std::nullopt);
  }
  inv.responder->resolve(nullptr);
}

void print_page(host::App& app, host::Invocation& inv) {
  report_failure("print_webview", app.print_webview(inv.caller_label));
  inv.responder->resolve(nullptr);
}

void rail_action(host::App& app, host::Invocation& inv) {
  auto action = host::read_string_arg(inv, "action");
  if (!action) return inv.responder->reject(std::move(action.error()));
  if (*action == "add") {
    open_site_path(app, "/links?add=1");
  } else if (*action == "manage") {
    open_site_path(app, "/links");
  }
  inv.responder->resolve(nullptr);
}

namespace {

using Body = void (*)(host::App&, host::Invocation&);

void spawn(host::App& app, host::Invocation& inv, Body body) {
  app.spawn_task([&app, body, task_inv = std::move(inv)]() mutable { body(app, task_inv); });
}

}  // namespace

bool invoke_handler(host::App& app, host::Invocation& inv) {
  const std::string& command = inv.command;
  if (command == "notify") {
    notify(app, inv);
  } else if (command == "set_unread") {
    set_unread(app, inv);
  } else if (command == "print_page") {
    print_page(app, inv);
  } else if (command == "set_links") {
    spawn(app, inv, set_links);
  } else if (command == "open_link") {
    spawn(app, inv, open_link);
  } else if (command == "rail_action") {
    spawn(app, inv, rail_action);
  } else {
    return false;
  }
  return true;
}

}  // namespace mirelkin::shell
