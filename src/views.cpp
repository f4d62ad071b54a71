/*
 * Lays out and switches the child views of window "main". The rail view sits at the left,
 * k_rail_width wide only while links are stored, and the content views fill the rest in logical
 * pixels. activate_view shows one content view, hides the others, records the label in Active and
 * tells the rail page through eval_in_rail. Host call failures go to report_failure and are not
 * returned.
 */
#include "src/views.h"

#include <algorithm>
#include <cmath>

#include "lib/text/json_string.h"
#include "src/links.h"
#include "src/report.h"

namespace mirelkin::shell {

bool goes_to_default_handler(std::string_view scheme) {
  return std::ranges::find(k_default_handler_schemes, scheme) != std::end(k_default_handler_schemes);
}

std::string rail_id(std::string_view label) {
  while (label.starts_with(k_link_view_prefix)) label.remove_prefix(k_link_view_prefix.size());
  return std::string(label);
}

namespace {

bool links_stored(host::App& app) {
  Links* links = app.app_state<Links>();
  if (links == nullptr) return false;
  std::lock_guard lock(links->mutex);
  return !links->links.empty();
}

}  // namespace

void layout_views(host::App& app) {
  if (!app.has_window(k_main_window)) return;
  auto size = app.window_inner_size(k_main_window);
  if (!size) return;
  auto scale = app.window_scale_factor(k_main_window);
  if (!scale) return;
  // Physical size divided by scale: 2560×1640 at scale 2 gives w=1280, and with links r=64 and
  // c=1216.
  double w = size->width / *scale;
  double h = size->height / *scale;
  double r = links_stored(app) ? k_rail_width : 0.0;
  double c = w - r;
  // A rail wider than the window, say w=40 with r=64, gives c=-24, which is raised to 1; NaN is
  // raised to 1 as well.
  if (std::isnan(c) || c < k_min_content_width) c = k_min_content_width;
  for (const std::string& label : app.list_window_webviews(k_main_window)) {
    if (label == k_rail_view) {
      // With no links stored the rail stays in the list but gets width 0.
      report_failure("set_webview_bounds", app.set_webview_bounds(label, {0.0, 0.0}, {r, h}));
    } else {
      report_failure("set_webview_bounds", app.set_webview_bounds(label, {r, 0.0}, {c, h}));
    }
  }
}

void activate_view(host::App& app, std::string_view label) {
  if (!app.has_window(k_main_window)) return;
  for (const std::string& view : app.list_window_webviews(k_main_window)) {
    if (view == k_rail_view) continue;
    if (view == label) {
      report_failure("show_webview", app.show_webview(view));
      report_failure("focus_webview", app.focus_webview(view));
    } else {
      report_failure("hide_webview", app.hide_webview(view));
    }
  }
  if (Active* active = app.app_state<Active>()) {
    std::lock_guard lock(active->mutex);
    active->label = std::string(label);
  }
  // json_string makes the id a script string literal; the guard skips the call when the page
  // defines no railActive.
  eval_in_rail(app, "window.railActive && window.railActive(" + text::json_string(rail_id(label)) + ")");
}

bool eval_in_rail(host::App& app, std::string script) {
  if (!app.has_webview(k_rail_view)) return false;
  const auto sent = app.eval_script(k_rail_view, std::move(script));
  report_failure("eval_script", sent);
  return sent.has_value();
}

void show_main_window(host::App& app) {
  if (!app.has_window(k_main_window)) return;
  report_failure("unminimize_window", app.unminimize_window(k_main_window));
  report_failure("show_window", app.show_window(k_main_window));
  report_failure("focus_window", app.focus_window(k_main_window));
}

}  // namespace mirelkin::shell
