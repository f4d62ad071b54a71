#pragma once

// The tray icon "main": its picture, its menu and the handlers of menu
// choices and icon clicks.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"
#include "src/links.h"

namespace mirelkin::shell {

inline constexpr std::string_view k_tray_id = "main";
inline constexpr std::string_view k_tray_tooltip = "Mirelkin";
inline constexpr std::string_view k_link_item_prefix = "bm:";
inline constexpr std::size_t k_max_menu_links = 20;

// The tray picture stored in the program (icons/tray.png, PNG bytes); they
// live in read-only data for the life of the process. Any thread.
std::span<const std::uint8_t> tray_picture_png();

// Decodes PNG bytes to RGBA pixels (image::decode_png), or gives "tray
// picture: " and the decoder's error. Any thread.
std::expected<host::Picture, std::string> decode_png(std::span<const std::uint8_t> png);

// `spec` with the tooltip "Mirelkin". Any thread.
host::TrayIconSpec tray_default_tooltip(host::TrayIconSpec spec);

// The tray step of the setup hook: builds the icon "main" from the stored
// picture with its tooltip and handlers (no menu on a left click), then its
// menu. Gives the first error. Main thread.
host::Status build_main_tray(host::App& app);

// The whole menu for a start-at-login state and a link list (the first 20
// links get items). Any thread.
host::Menu tray_menu(bool autostart_enabled, const std::vector<Link>& links);

// Builds the menu from the start-at-login state and `Links` and installs it
// on the icon "main"; success without installing when there is no such
// icon. Gives the installing error. Any thread.
host::Status build_tray_menu(host::App& app);

// Whether the tray icon "main" exists. Any thread.
bool find_main_tray(host::App& app);

// A copy of the stored links, taken under their lock. Any thread.
std::vector<Link> snapshot_links(host::App& app);

// Menu handler of the tray icon: the chosen entry's id. Main thread.
void on_tray_menu_event(host::App& app, std::string_view id);

// Icon event handler: a left-button release shows window "main". Main
// thread.
void on_tray_icon_event(host::App& app, const host::TrayIconEvent& event);

// The link task: opens the link whose id text is `id` (the menu id after
// "bm:", possibly empty).
struct OpenLinkTask {
  host::App* app = nullptr;
  std::string id;
};

// The task's body: one call of open_link_by_id. Worker thread.
void open_link_task_poll(OpenLinkTask& task);

// Starts the link task, detached, on the task run time. Any thread.
void spawn_open_link_task(OpenLinkTask task);

}  // namespace mirelkin::shell
