#pragma once

// The web view application host as the shell sees it: windows and web views
// found by label, managed state, scripts, tray and menus, tasks and the
// platform facilities. The shell never sees the backend behind it.
//
// Threads. Every operation of App may be called from any thread, and each
// one is of one of three kinds, marked at its declaration:
// - [waits]: runs on the main (event-loop) thread; called from another
//   thread, the caller waits for its answer.
// - [queued]: runs on the main thread; called there, at once, giving its
//   own outcome. Called from another thread it is queued behind everything
//   that thread asked for before (the operations of one thread run in the
//   order they were made) and the caller does not wait: success then means
//   only that it was queued, not that it worked (an unknown label, say, is
//   never reported), and it runs unless the program ends first.
// - [caller]: runs on the calling thread, whichever it is.
// Handlers that the shell installs are called on the main thread.
//
// The end. Every way out (an exit request, a signal) first stops everything
// calling in, and from then on no operation changes anything. A waiting one
// answers the error "the program is ending" (a Status or Result), false (a
// yes-or-no question) or an empty list, also to a worker that was already
// waiting for it; a queued one gives that error, and those queued before and
// not yet run are dropped; so is every task not yet started, and spawn_task
// drops its task; open_with_default_app gives that error too. What only
// reads (the context, the command line, the managed state, the Downloads
// folder) still answers. A task that is running goes on until it returns or
// the process ends, which the teardown bounds.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/invoke.h"
#include "host/state.h"
#include "lib/image/rgba.h"
#include "lib/url/url.h"

namespace mirelkin::context {
struct AppContext;
}

namespace mirelkin::host {

using Status = std::expected<void, std::string>;
template <class T>
using Result = std::expected<T, std::string>;

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// RGBA pixels, rows top to bottom.
using Picture = image::Rgba;

class App;

// ---- windows -------------------------------------------------------------

struct WindowSpec {
  std::string label;
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  bool visible = true;
};

struct WindowEvent {
  enum class Kind { resized, scale_factor_changed, close_requested, moved, focused, destroyed, other };
  Kind kind = Kind::other;
  // Set by the handler on a close request: the window then stays open.
  bool prevent_close = false;
};

// ---- web views -----------------------------------------------------------

// The scheme under which the backend serves the embedded pages to local
// views (the rail). A navigation policy lets addresses of it through.
inline constexpr std::string_view k_local_page_scheme = "mirelkin";

// A download goes to the destination that its handler settles on or, when
// something is there already, to "stem (n).ext" beside it (n from 1 to 999);
// with every one of those names taken, it fails. While it is written, the
// backend keeps it under its final name followed by this suffix, so that a
// destination's file name leaves room for the suffix within the file
// system's limit (text::k_max_file_name_units).
inline constexpr std::string_view k_download_working_suffix = ".download";

// An embedded page of the program, by its file name ("rail.html").
struct LocalPage {
  std::string path;
};

struct DownloadEvent {
  enum class Kind { requested, finished };
  Kind kind = Kind::requested;
  std::string url;  // the address being downloaded
  // requested: the destination the engine proposes; the handler may change it.
  std::filesystem::path destination;
  // finished: the final path, when the engine gives one, and the outcome.
  std::optional<std::filesystem::path> final_path;
  bool success = false;
  // Both: whether the download followed the user's own action in the view's
  // page (a click or a key press there, shortly before it was asked for). An
  // action counts for the first download after it only; downloads that a
  // page starts by itself, or in a hidden view, have none.
  bool user_action = false;
};

// Which frames of a view hand addresses that the engine does not load
// itself (mailto:, tel: and the other schemes that only the system handles)
// to the view's navigation and new-window handlers only on the user's own
// action in the frame that asks: a click or a key press there, shortly
// before, each action letting one address through. Without one the address
// goes nowhere.
enum class UserActionNeeded { never, in_sub_frames, in_every_frame };

struct WebviewSpec {
  std::string label;
  std::variant<LocalPage, url::Url> address;
  // Runs at document creation in the top frame only.
  std::optional<std::string> init_script;
  // Asked before every top-level navigation; false cancels it. Unset: allow.
  std::function<bool(App&, const url::Url&)> on_navigation;
  // A page asked for a new window. Unset: the host's default (no window).
  // The host never opens a window for it either way.
  std::function<void(App&, const url::Url&)> on_new_window;
  // For addresses of the schemes that only the system handles (see
  // UserActionNeeded). With in_every_frame, every new window the view's
  // pages ask for needs the user's action too, whatever its address.
  UserActionNeeded user_action_for_system_schemes = UserActionNeeded::never;
  // The document title changed.
  std::function<void(App&, std::string_view view, std::string title)> on_title_changed;
  // Both download events; the answer true lets the download go on.
  std::function<bool(App&, DownloadEvent&)> on_download;
  // The host's own handling of files dropped on the view.
  bool host_file_drop = true;
};

// ---- tray ----------------------------------------------------------------

struct MenuEntry {
  enum class Kind { item, check_item, separator };
  Kind kind = Kind::item;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};
using Menu = std::vector<MenuEntry>;

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class ButtonState { up, down };
  Kind kind = Kind::click;
  Button button = Button::left;
  ButtonState state = ButtonState::up;
};

struct TrayIconSpec {
  std::string id;
  Picture icon;
  std::string tooltip;
  bool menu_on_left_click = true;
  std::function<void(App&, std::string_view menu_id)> on_menu_event;
  std::function<void(App&, const TrayIconEvent&)> on_icon_event;
};

// ---- the application -------------------------------------------------------

class App {
 public:
  virtual ~App() = default;

  // The application context (read-only for the program's life). [caller]
  virtual const context::AppContext& app_context() const = 0;
  // The process's command line, the program's own path first. [caller]
  virtual const std::vector<std::string>& command_line() const = 0;

  // Managed state by type (registered on the builder), or null. [caller]
  template <class T>
  T* app_state() const {
    return states().get<T>();
  }

  // Windows.
  virtual Status build_window(const WindowSpec& spec) = 0;  // [queued]
  virtual bool has_window(std::string_view label) = 0;      // whether a window has that label [waits]
  virtual Result<PhysicalSize> window_inner_size(std::string_view window) = 0;  // [waits]
  virtual Result<double> window_scale_factor(std::string_view window) = 0;      // [waits]
  virtual Status show_window(std::string_view window) = 0;                      // [queued]
  virtual Status hide_window(std::string_view window) = 0;                      // [queued]
  virtual Status focus_window(std::string_view window) = 0;                     // [queued]
  virtual Status unminimize_window(std::string_view window) = 0;                // [queued]

  // Web views, found by label in any window.
  virtual Status add_child_webview(std::string_view window, WebviewSpec spec, LogicalPosition position,
                                   LogicalSize size) = 0;  // refused when the label is in use [waits]
  virtual bool has_webview(std::string_view label) = 0;    // whether a view has that label [waits]
  // Labels of the window's child views, hidden ones included; empty when
  // there is no such window. [waits]
  virtual std::vector<std::string> list_window_webviews(std::string_view window) = 0;
  virtual Status set_webview_bounds(std::string_view view, LogicalPosition position,
                                    LogicalSize size) = 0;                    // [queued]
  virtual Status show_webview(std::string_view view) = 0;                     // [queued]
  virtual Status hide_webview(std::string_view view) = 0;                     // [queued]
  virtual Status focus_webview(std::string_view view) = 0;                    // [queued]
  virtual Status eval_script(std::string_view view, std::string script) = 0;  // result not awaited [queued]
  virtual Status navigate_webview(std::string_view view, const url::Url& address) = 0;  // [queued]
  virtual Status close_webview(std::string_view view) = 0;                              // [queued]
  virtual Status print_webview(std::string_view view) = 0;  // the system print dialog [queued]

  // Tray.
  virtual Status build_tray_icon(TrayIconSpec spec) = 0;  // [queued]
  virtual bool has_tray_icon(std::string_view id) = 0;    // whether an icon has that id [waits]
  virtual Status set_tray_menu(std::string_view id, const Menu& menu) = 0;        // [waits]
  virtual Status set_tray_tooltip(std::string_view id, std::string tooltip) = 0;  // [queued]

  // Facilities. A facility that was not registered is an error at once,
  // from any thread.
  virtual Status show_notification(std::string title, std::string body) = 0;  // [queued]
  // Starts the system's handler before it returns. [caller]
  virtual Status open_with_default_app(std::string target) = 0;
  // The start-at-login entry is not shared between threads. [waits]
  virtual Result<bool> autostart_is_enabled() = 0;
  virtual Status autostart_enable() = 0;                         // [waits]
  virtual Status autostart_disable() = 0;                        // [waits]
  virtual Result<std::filesystem::path> downloads_folder() = 0;  // [caller]

  // Queues `task` for a worker thread of the task pool, detached; tasks
  // start in the order they were spawned. [caller]
  virtual void spawn_task(std::function<void()> task) = 0;
  // Ends the event loop; the process then exits with `code`. [queued]
  virtual void request_exit(int code) = 0;

 protected:
  virtual const StateStore& states() const = 0;
};

// ---- building and running --------------------------------------------------

using SecondInstanceHandler =
    std::function<void(App&, std::vector<std::string> items, std::string working_folder)>;
using InvokeHandler = std::function<bool(App&, Invocation&)>;
using WindowEventHandler = std::function<void(App&, std::string_view window, WindowEvent&)>;
using SetupHook = std::function<Status(App&)>;

// Collects what the application is built from. Facilities are initialised
// in the order they were registered.
class AppBuilder {
 public:
  enum class Facility { single_instance, notifications, opener, autostart };

  AppBuilder& register_single_instance(SecondInstanceHandler handler);
  AppBuilder& register_notifications();
  AppBuilder& register_opener();
  AppBuilder& register_autostart(std::vector<std::string> launch_arguments);
  template <class T>
  AppBuilder& manage_state(T value) {
    states.manage(std::move(value));
    return *this;
  }
  AppBuilder& invoke_handler(InvokeHandler handler);
  AppBuilder& on_window_event(WindowEventHandler handler);
  AppBuilder& setup(SetupHook hook);

  // Read by the backend.
  std::vector<Facility> facilities;
  SecondInstanceHandler second_instance_handler;
  std::vector<std::string> autostart_arguments;
  StateStore states;
  InvokeHandler invoke;
  WindowEventHandler window_event;
  SetupHook setup_hook;
};

// Builds the application: the event loop on the calling (main) thread, the
// host's own facilities, then the registered ones in order. A second launch
// hands over to the running copy here and the process ends with status 0;
// when the single instance is the first facility registered, its guard is
// taken before everything else, so that a second launch makes neither the
// event loop nor anything of the display.
// Errors are texts; a display that cannot be reached is one, naming it. A
// window system that cannot be started for another reason ends the process
// with the failure status, after the product name, " failed to start: " and
// the reason on the error stream. Implemented by the backend. Main thread.
Result<std::unique_ptr<App>> build_application(AppBuilder builder,
                                               std::shared_ptr<const context::AppContext> context, int argc,
                                               char** argv);

// Runs the event loop; calls the setup hook once when the loop starts. An
// error of the hook writes "Failed to setup app: " + its text to the error
// stream and ends the process with the failure status. Ends the process with
// the code of the exit request, or by the signal that asked for the end;
// never returns. Main thread.
[[noreturn]] void run_event_loop(std::unique_ptr<App> app);

}  // namespace mirelkin::host
