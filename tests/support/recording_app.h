#pragma once

// A host for the shell's tests: keeps what the shell asked of it (windows,
// views with their specs and bounds, scripts, tray, notifications, opened
// targets, tasks) and answers as a scripted world would (sizes, scale
// factor, facility answers, injected failures). Thread-safe, so tasks may
// run on real threads.

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/app_context.h"
#include "host/app.h"

namespace mirelkin::testing {

struct RecordedWindow {
  host::WindowSpec spec;
  host::PhysicalSize inner_size{1280, 820};
  double scale = 1.0;
  bool visible = true;
  bool minimized = false;
};

struct RecordedView {
  std::string label;
  std::string window;
  host::WebviewSpec spec;
  host::LogicalPosition position;
  host::LogicalSize size;
  // The bounds the view was added with; later set_webview_bounds calls
  // change only position and size.
  host::LogicalPosition added_position;
  host::LogicalSize added_size;
  int bounds_requests = 0;
  bool visible = true;
  int focus_requests = 0;
  std::vector<std::string> scripts;
  std::vector<std::string> navigations;
};

// What a page's call got back.
struct Answer {
  std::mutex mutex;
  int count = 0;
  bool ok = false;
  nlohmann::json value;
};

// A context with the build's version (1.0.1) and no embedded files.
std::shared_ptr<const context::AppContext> test_context();

class RecordingApp : public host::App {
 public:
  enum class TaskMode { run_inline, deferred, threaded };

  // Registers `Links` (empty), `Active` ("mirel") and `Unread` (nothing
  // shown yet) as the entry does.
  RecordingApp();
  ~RecordingApp() override;

  // ---- the scripted world (set before use) ----
  std::vector<std::string> args = {"/usr/bin/mirelkin"};
  host::PhysicalSize new_window_size{1280, 820};
  double new_window_scale = 1.0;
  TaskMode task_mode = TaskMode::run_inline;
  std::optional<std::filesystem::path> downloads = std::filesystem::path("/home/u/Downloads");
  bool autostart = false;
  // Called at the start of every eval_script, before the host takes its own
  // lock, so a test can hold one caller there while other threads go on. Set
  // it before any task runs.
  std::function<void(std::string_view view, const std::string& script)> before_eval;
  // The same for add_child_webview, with the window and the new view's label.
  std::function<void(std::string_view window, const std::string& label)> before_add_view;
  // Operations that fail: "op" for every call, "op:label" for one label.
  void fail(std::string op);
  void heal(const std::string& op);

  // Puts a window or a view in place without asking the shell.
  void add_window(std::string label, host::PhysicalSize size = {1280, 820}, double scale = 1.0);
  void add_view(std::string window, std::string label);

  // ---- what was asked ----
  std::vector<std::string> log() const;
  void clear_log();
  RecordedWindow* window(std::string_view label);
  RecordedView* view(std::string_view label);
  std::vector<std::string> view_labels() const;
  std::optional<host::TrayIconSpec> tray;
  std::optional<host::Menu> tray_menu;
  int tray_menu_installs = 0;
  std::string tray_tooltip;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<std::string> opened;
  std::optional<int> exit_code;
  int spawned = 0;

  // Tasks: runs the deferred ones (and what they spawn); joins the threaded.
  void run_tasks();
  void join_tasks();

  // An invocation whose answers land in `answer`.
  static host::Invocation invocation(std::string command, nlohmann::json arguments,
                                     std::shared_ptr<Answer>& answer, std::string caller = "mirel");

  // ---- host::App ----
  const context::AppContext& app_context() const override { return *context_; }
  const std::vector<std::string>& command_line() const override { return args; }
  host::Status build_window(const host::WindowSpec& spec) override;
  bool has_window(std::string_view label) override;
  host::Result<host::PhysicalSize> window_inner_size(std::string_view window) override;
  host::Result<double> window_scale_factor(std::string_view window) override;
  host::Status show_window(std::string_view window) override;
  host::Status hide_window(std::string_view window) override;
  host::Status focus_window(std::string_view window) override;
  host::Status unminimize_window(std::string_view window) override;
  host::Status add_child_webview(std::string_view window, host::WebviewSpec spec,
                                 host::LogicalPosition position, host::LogicalSize size) override;
  bool has_webview(std::string_view label) override;
  std::vector<std::string> list_window_webviews(std::string_view window) override;
  host::Status set_webview_bounds(std::string_view view, host::LogicalPosition position,
                                  host::LogicalSize size) override;
  host::Status show_webview(std::string_view view) override;
  host::Status hide_webview(std::string_view view) override;
  host::Status focus_webview(std::string_view view) override;
  host::Status eval_script(std::string_view view, std::string script) override;
  host::Status navigate_webview(std::string_view view, const url::Url& address) override;
  host::Status close_webview(std::string_view view) override;
  host::Status print_webview(std::string_view view) override;
  host::Status build_tray_icon(host::TrayIconSpec spec) override;
  bool has_tray_icon(std::string_view id) override;
  host::Status set_tray_menu(std::string_view id, const host::Menu& menu) override;
  host::Status set_tray_tooltip(std::string_view id, std::string tooltip) override;
  host::Status show_notification(std::string title, std::string body) override;
  host::Status open_with_default_app(std::string target) override;
  host::Result<bool> autostart_is_enabled() override;
  host::Status autostart_enable() override;
  host::Status autostart_disable() override;
  host::Result<std::filesystem::path> downloads_folder() override;
  void spawn_task(std::function<void()> task) override;
  void request_exit(int code) override;

  host::StateStore store;

 protected:
  const host::StateStore& states() const override { return store; }

 private:
  bool failing(std::string_view op, std::string_view label = {}) const;  // with mutex_ held
  void record(std::string entry);                                        // with mutex_ held
  RecordedView* find_view(std::string_view label);                       // with mutex_ held

  std::shared_ptr<const context::AppContext> context_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> failing_;
  std::vector<std::string> log_;
  std::map<std::string, RecordedWindow, std::less<>> windows_;
  std::vector<RecordedView> views_;
  std::deque<std::function<void()>> deferred_;
  std::vector<std::thread> threads_;
};

}  // namespace mirelkin::testing
