/*
 * Wires the shell into the host. make_app_builder registers the single-instance, notification,
 * opener and autostart plugins, the Links, Active and Unread states, the command handler, the
 * window-event hook and setup_shell. The autostart entry carries the hidden switch, which
 * setup_shell reads to build the main window invisible. setup_shell then adds the rail and site
 * views and the tray, and lays the views out. It returns the first host error it meets.
 */
#include "src/startup.h"

#include <memory>

#include "context/app_context.h"
#include "lib/semver/semver.h"
#include "src/commands.h"
#include "src/links.h"
#include "src/report.h"
#include "src/site_view.h"
#include "src/tray.h"
#include "src/views.h"

namespace mirelkin::shell {

// Whole arguments are compared exactly with k_hidden_switch.
bool has_hidden_switch(const std::vector<std::string>& command_line) {
  for (const std::string& item : command_line) {
    if (item == k_hidden_switch) return true;
  }
  return false;
}

host::Status setup_shell(host::App& app) {
  std::string start_text = site_start_address(semver::to_string(app.app_context().package.version));
  bool hidden = has_hidden_switch(app.command_line());

  host::WindowSpec window;
  window.label = std::string(k_main_window);
  window.title = std::string(k_window_title);
  window.inner_size = {1280.0, 820.0};
  window.min_inner_size = {480.0, 560.0};
  window.visible = !hidden;
  if (auto built = app.build_window(window); !built) return built;

  auto size = app.window_inner_size(k_main_window);
  if (!size) return std::unexpected(std::move(size.error()));
  auto scale = app.window_scale_factor(k_main_window);
  if (!scale) return std::unexpected(std::move(scale.error()));
  // Dividing by the scale factor gives logical units: 2560x1640 at scale 2 gives 1280x820.
  double w = size->width / *scale;
  double h = size->height / *scale;

  host::WebviewSpec rail;
  rail.label = std::string(k_rail_view);
  rail.address = host::LocalPage{"rail.html"};
  // The rail starts at zero width; the closing layout_views call runs only after every view
  // exists.
  if (auto added = app.add_child_webview(k_main_window, std::move(rail), {0.0, 0.0}, {0.0, h}); !added)
    return added;

  auto start = url::parse(start_text);
  if (!start) return std::unexpected(std::move(start.error()));
  if (auto added = add_site_view(app, *start, {w, h}); !added) return added;

  if (auto tray = build_main_tray(app); !tray) return tray;

  layout_views(app);
  return {};
}

void on_window_event(host::App& app, std::string_view window, host::WindowEvent& event) {
  switch (event.kind) {
    case host::WindowEvent::Kind::resized:
    case host::WindowEvent::Kind::scale_factor_changed:
      layout_views(app);
      break;
    case host::WindowEvent::Kind::close_requested:
      // Closing only hides the window and cancels the close, so the process keeps running.
      report_failure("hide_window", app.hide_window(window));
      event.prevent_close = true;
      break;
    default:
      break;
  }
}

// A second launch only shows the main window; its arguments and folder are ignored.
void on_second_instance(host::App& app, std::vector<std::string> /*items*/, std::string /*working_folder*/) {
  show_main_window(app);
}

host::AppBuilder make_app_builder() {
  host::AppBuilder builder;
  builder.register_single_instance(on_second_instance)
      .register_notifications()
      .register_opener()
      .register_autostart({std::string(k_hidden_switch)})
      .manage_state(Links{})
      .manage_state(Active{std::string(k_site_view)})
      .manage_state(Unread{})
      .invoke_handler(invoke_handler)
      .on_window_event(on_window_event)
      .setup(setup_shell);
  return builder;
}

}  // namespace mirelkin::shell
