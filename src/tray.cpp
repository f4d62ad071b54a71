/*
 * Builds the tray icon "main" during setup and handles its menu and clicks. build_main_tray
 * decodes the embedded PNG, sets the tooltip and handlers, creates the icon, then installs the
 * menu built by build_tray_menu. That menu comes from the start-at-login state and a locked copy
 * of the stored links. Menu choices are routed by entry id in on_tray_menu_event, and link entries
 * carry "bm:" plus the link's id text. Link opening runs on a spawned task, and toggling
 * start-at-login rebuilds the whole menu so its check mark follows the new state.
 */
#include "src/tray.h"

#include <mutex>
#include <utility>

#include "lib/image/png.h"
#include "src/embedded/tray_png.h"
#include "src/link_views.h"
#include "src/report.h"
#include "src/site_view.h"
#include "src/views.h"

namespace mirelkin::shell {

std::span<const std::uint8_t> tray_picture_png() { return {embedded::tray_png, embedded::tray_png_size}; }

std::expected<host::Picture, std::string> decode_png(std::span<const std::uint8_t> png) {
  auto picture = image::decode_png(png);
  if (!picture) return std::unexpected("tray picture: " + picture.error());
  return std::move(*picture);
}

host::TrayIconSpec tray_default_tooltip(host::TrayIconSpec spec) {
  spec.tooltip = std::string(k_tray_tooltip);
  return spec;
}

host::Status build_main_tray(host::App& app) {
  host::TrayIconSpec spec;
  spec.id = std::string(k_tray_id);
  auto picture = decode_png(tray_picture_png());
  // The error already carries the "tray picture: " prefix from decode_png and is passed on
  // unchanged.
  if (!picture) return std::unexpected(std::move(picture.error()));
  spec.icon = std::move(*picture);
  spec = tray_default_tooltip(std::move(spec));
  spec.menu_on_left_click = false;
  spec.on_menu_event = on_tray_menu_event;
  spec.on_icon_event = on_tray_icon_event;
  // The icon must exist before the menu step, since build_tray_menu returns success without
  // installing anything when there is no icon "main".
  if (auto built = app.build_tray_icon(std::move(spec)); !built) return built;
  return build_tray_menu(app);
}

namespace {

host::MenuEntry item(std::string_view id, std::string_view label) {
  return {host::MenuEntry::Kind::item, std::string(id), std::string(label), true, false};
}

host::MenuEntry separator() { return {host::MenuEntry::Kind::separator, {}, {}, true, false}; }

}  // namespace

host::Menu tray_menu(bool autostart_enabled, const std::vector<Link>& links) {
  host::Menu menu = {item("open", "Buka Mirelkin"), item("today", "Hari Ini"), item("notes", "Notifikasi"),
                     separator()};
  // At most k_max_menu_links link items: with 25 stored links only links[0] to links[19] get
  // entries.
  for (std::size_t i = 0; i < links.size() && i < k_max_menu_links; ++i) {
    // The id is the prefix plus the link's id text, which on_tray_menu_event strips off again
    // before opening.
    menu.push_back(item(std::string(k_link_item_prefix) + link_id_text(links[i].id), links[i].name));
  }
  menu.push_back(item("links", "Urus Pautan Saya"));
  menu.push_back(separator());
  menu.push_back(
      {host::MenuEntry::Kind::check_item, "autostart", "Mula bila komputer dibuka", true, autostart_enabled});
  menu.push_back(item("site", "Muat turun versi terkini"));
  menu.push_back(separator());
  menu.push_back(item("quit", "Keluar"));
  return menu;
}

host::Status build_tray_menu(host::App& app) {
  // If the start-at-login state cannot be read, the check item is shown unchecked.
  auto enabled = app.autostart_is_enabled();
  host::Menu menu = tray_menu(enabled.value_or(false), snapshot_links(app));
  if (!find_main_tray(app)) return {};
  return app.set_tray_menu(k_tray_id, menu);
}

bool find_main_tray(host::App& app) { return app.has_tray_icon(k_tray_id); }

std::vector<Link> snapshot_links(host::App& app) {
  Links* links = app.app_state<Links>();
  if (links == nullptr) return {};
  std::lock_guard lock(links->mutex);
  // Returns a copy, so the lock is released before the menu is built or installed.
  return links->links;
}

namespace {

void toggle_autostart(host::App& app) {
  auto enabled = app.autostart_is_enabled();
  // Only a state read as enabled leads to disabling; a failed read leads to an attempt to enable.
  if (enabled && *enabled) {
    report_failure("autostart_disable", app.autostart_disable());
  } else {
    report_failure("autostart_enable", app.autostart_enable());
  }
  // Rebuilt so the check item shows the new state; failures here are reported, not returned.
  report_failure("build_tray_menu", build_tray_menu(app));
}

}  // namespace

void on_tray_menu_event(host::App& app, std::string_view id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "today") {
    open_site_path(app, "/app");
  } else if (id == "notes") {
    open_site_path(app, "/notifications");
  } else if (id == "links") {
    open_site_path(app, "/links");
  } else if (id == "site") {
    report_failure("open_with_default_app", app.open_with_default_app(site_address("/muat-turun")));
  } else if (id == "quit") {
    app.request_exit(0);
  } else if (id == "autostart") {
    toggle_autostart(app);
  } else if (id.starts_with(k_link_item_prefix)) {
    spawn_open_link_task({&app, std::string(id.substr(k_link_item_prefix.size()))});
  }
}

// Only a left-button release counts; presses and other buttons are ignored.
void on_tray_icon_event(host::App& app, const host::TrayIconEvent& event) {
  if (event.kind == host::TrayIconEvent::Kind::click && event.button == host::TrayIconEvent::Button::left &&
      event.state == host::TrayIconEvent::ButtonState::up) {
    show_main_window(app);
  }
}

void open_link_task_poll(OpenLinkTask& task) { open_link_by_id(*task.app, task.id); }

void spawn_open_link_task(OpenLinkTask task) {
  host::App& app = *task.app;
  // The lambda owns the moved task, but `app` is a raw pointer, so the App must outlive the task.
  app.spawn_task([task = std::move(task)]() mutable { open_link_task_poll(task); });
}

}  // namespace mirelkin::shell
