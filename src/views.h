#pragma once

// The main window's views: their labels, the content view on screen
// (`Active`), their layout, switching between them and scripts for the rail.

#include <mutex>
#include <string>
#include <string_view>

#include "host/app.h"

namespace mirelkin::shell {

inline constexpr std::string_view k_main_window = "main";
inline constexpr std::string_view k_rail_view = "rail";
inline constexpr std::string_view k_site_view = "mirel";
inline constexpr std::string_view k_link_view_prefix = "bm-";

// Schemes whose addresses the program hands to the system's default
// handler (a browser, a mail or telephone program) when a view does not
// load them itself.
inline constexpr std::string_view k_default_handler_schemes[] = {"http", "https", "mailto", "tel"};
bool goes_to_default_handler(std::string_view scheme);

// Rail width while the user has links, and the narrowest content view, in
// logical pixels.
inline constexpr double k_rail_width = 64.0;
inline constexpr double k_min_content_width = 1.0;

// Managed state: the label of the content view activated last.
struct Active {
  std::mutex mutex;
  std::string label{k_site_view};

  Active() = default;
  explicit Active(std::string initial) : label(std::move(initial)) {}
  // For registration only (the state store moves the value in once).
  Active(Active&& other) noexcept : label(std::move(other.label)) {}
};

// The rail page's name of a content view: the label with every leading
// "bm-" removed ("mirel" stays "mirel", "bm-42" gives "42"). Any thread.
std::string rail_id(std::string_view label);

// Gives every child view of window "main" its bounds from the window's size,
// scale factor and whether links are stored. Does nothing when the window or
// its size cannot be read. Any thread.
void layout_views(host::App& app);

// Shows and focuses the content view `label`, hides the other content views
// (never the rail), stores `label` in `Active` and marks its button in the
// rail. Does nothing without window "main". Any thread.
void activate_view(host::App& app, std::string_view label);

// Runs `script` in the rail page; dropped when there is no rail view. Gives
// whether the script went to the rail (the host took it; a page still
// loading runs it once loaded). Any thread; the result is not awaited.
bool eval_in_rail(host::App& app, std::string script);

// Restores, shows and focuses window "main"; nothing when it does not exist.
// Errors are ignored. Any thread.
void show_main_window(host::App& app);

}  // namespace mirelkin::shell
