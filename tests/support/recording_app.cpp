/*
 * Implements RecordingApp, a host::App for tests that keeps windows, views, tray, notifications
 * and tasks in memory and logs a text entry for most host operations; plain queries such as
 * has_window or downloads_folder log nothing. A single mutex_ guards all recorded state, and the
 * private helpers failing, record and find_view expect it to be held already. Most operations
 * lock, record, look up their target, check injected failures and only then change state, so a
 * refused call still shows in the log. task_mode decides whether a spawned task runs at once,
 * waits for run_tasks or starts a thread that join_tasks later collects.
 */
#include "tests/support/recording_app.h"

#include <algorithm>

#include "src/commands.h"
#include "src/links.h"
#include "src/views.h"

namespace mirelkin::testing {

// The numeric package version 1.0.1 matches the config's version string. The embedded file table
// is built empty.
std::shared_ptr<const context::AppContext> test_context() {
  context::AppConfig config;
  config.product_name = "Mirelkin";
  config.version = "1.0.1";
  config.identifier = "com.mirelkin.app";
  context::PackageRecord package;
  package.name = "Mirelkin";
  package.version.major = 1;
  package.version.minor = 0;
  package.version.patch = 1;
  return std::make_shared<const context::AppContext>(context::AppContext{
      std::move(config), std::move(package), context::EmbeddedFileTable({}, {}, {}), std::nullopt, nullptr});
}

// The three states are registered in the store before any test code runs. Active starts at
// k_site_view, which the view tests read back as "mirel".
RecordingApp::RecordingApp() : context_(test_context()) {
  store.manage(shell::Links{});
  store.manage(shell::Active{std::string(shell::k_site_view)});
  store.manage(shell::Unread{});
}

// Threaded tasks are joined here, so none can run after the recorded state they touch is
// destroyed.
RecordingApp::~RecordingApp() { join_tasks(); }

// A plain name makes every call of that operation fail; "name:label" fails it for one view only.
// Adding a name twice has no further effect because failing_ is a set.
void RecordingApp::fail(std::string op) {
  std::lock_guard lock(mutex_);
  failing_.insert(std::move(op));
}

// Removes only the exact key given, so healing "op" leaves any "op:label" entries in force.
void RecordingApp::heal(const std::string& op) {
  std::lock_guard lock(mutex_);
  failing_.erase(op);
}

// The whole-operation name is checked first, then "op:label". For example,
// fail("set_webview_bounds:rail") fails bounds for rail but not for mirel. Operations called
// without a label can only be failed by their plain name.
bool RecordingApp::failing(std::string_view op, std::string_view label) const {
  if (failing_.contains(op)) return true;
  if (label.empty()) return false;
  std::string key(op);
  key.append(":").append(label);
  return failing_.contains(key);
}

// Appends without locking, because every caller already holds mutex_.
void RecordingApp::record(std::string entry) { log_.push_back(std::move(entry)); }

// Linear search that returns the first view with the label. The pointer refers into views_ and
// becomes invalid when a view is pushed or erased.
RecordedView* RecordingApp::find_view(std::string_view label) {
  auto it =
      std::find_if(views_.begin(), views_.end(), [&](const RecordedView& v) { return v.label == label; });
  return it == views_.end() ? nullptr : &*it;
}

// Assigns into the map, so an existing window with the same label is replaced. Only the spec's
// label is set, nothing is logged, and visible keeps its default of true.
void RecordingApp::add_window(std::string label, host::PhysicalSize size, double scale) {
  std::lock_guard lock(mutex_);
  RecordedWindow w;
  w.spec.label = label;
  w.inner_size = size;
  w.scale = scale;
  windows_[label] = std::move(w);
}

// Appends without checking that the window exists or that the label is new, and without logging.
// The view starts visible with default bounds and zero counters.
void RecordingApp::add_view(std::string window, std::string label) {
  std::lock_guard lock(mutex_);
  RecordedView v;
  v.label = label;
  v.window = std::move(window);
  v.spec.label = std::move(label);
  views_.push_back(std::move(v));
}

// Returns a copy, so a test can scan the log while threaded tasks go on recording.
std::vector<std::string> RecordingApp::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void RecordingApp::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

// The pointer is taken under the lock but used after it is released. Map nodes do not move, so it
// stays valid while other windows are added.
RecordedWindow* RecordingApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// The returned pointer refers into views_ and lasts only until the next view is added or closed.
RecordedView* RecordingApp::view(std::string_view label) {
  std::lock_guard lock(mutex_);
  return find_view(label);
}

// Labels come in the order the views were added.
std::vector<std::string> RecordingApp::view_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const RecordedView& v : views_) labels.push_back(v.label);
  return labels;
}

// Pops one task at a time under the lock and runs it unlocked. A task may spawn more deferred
// tasks, and this loop runs them too; it returns once the queue is found empty.
void RecordingApp::run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (deferred_.empty()) return;
      task = std::move(deferred_.front());
      deferred_.pop_front();
    }
    // Runs outside the lock, because the task will call back into host operations that take mutex_
    // themselves.
    task();
  }
}

void RecordingApp::join_tasks() {
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      // Takes the current threads out of threads_ under the lock, so threads started during the
      // joins land in a fresh list.
      threads.swap(threads_);
    }
    // Loops until a swap finds no threads, so threads started by joined threads are joined as
    // well.
    if (threads.empty()) return;
    for (std::thread& t : threads) t.join();
  }
}

// Each call makes a fresh Answer. The responder's lambda holds its own shared_ptr to it, so the
// Answer lives as long as the responder does.
host::Invocation RecordingApp::invocation(std::string command, nlohmann::json arguments,
                                          std::shared_ptr<Answer>& answer, std::string caller) {
  answer = std::make_shared<Answer>();
  host::Invocation inv;
  inv.command = std::move(command);
  inv.arguments = std::move(arguments);
  inv.caller_label = std::move(caller);
  inv.caller_window = "main";
  // Every response raises count and overwrites ok and value, so a count above 1 shows a command
  // answered more than once. The caller window is always "main".
  inv.responder = std::make_shared<host::Responder>([answer](bool ok, nlohmann::json value) {
    std::lock_guard lock(answer->mutex);
    ++answer->count;
    answer->ok = ok;
    answer->value = std::move(value);
  });
  return inv;
}

// ---- windows ----

host::Status RecordingApp::build_window(const host::WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  // The entry notes whether the spec asked for a visible window, and it is written even when the
  // call is then refused.
  record("build_window " + spec.label + (spec.visible ? " visible" : " hidden"));
  if (failing("build_window")) return std::unexpected("window refused");
  // An injected failure is reported before a duplicate label; a duplicate is refused and leaves
  // the existing window untouched.
  if (windows_.contains(spec.label)) return std::unexpected("a window labelled " + spec.label + " exists");
  RecordedWindow w;
  w.spec = spec;
  // A new window's size and scale come from new_window_size and new_window_scale, not from the
  // spec.
  w.inner_size = new_window_size;
  w.scale = new_window_scale;
  w.visible = spec.visible;
  windows_[spec.label] = std::move(w);
  return {};
}

bool RecordingApp::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

host::Result<host::PhysicalSize> RecordingApp::window_inner_size(std::string_view window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  // A missing window and an injected failure give the same error.
  if (it == windows_.end() || failing("window_inner_size")) return std::unexpected("no inner size");
  return it->second.inner_size;
}

host::Result<double> RecordingApp::window_scale_factor(std::string_view window) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end() || failing("window_scale_factor")) return std::unexpected("no scale factor");
  return it->second.scale;
}

// Generates each window operation with the same order of steps: lock, log "<name> <window>",
// refuse an unknown window, refuse an injected failure, then apply the body to the found window.
// Failures here can only be set per operation, not per window label.
#define WINDOW_OP(name, body)                                           \
  host::Status RecordingApp::name(std::string_view window) {            \
    std::lock_guard lock(mutex_);                                       \
    record(std::string(#name " ") + std::string(window));               \
    auto it = windows_.find(window);                                    \
    if (it == windows_.end()) return std::unexpected("no such window"); \
    if (failing(#name)) return std::unexpected(#name " failed");        \
    RecordedWindow& w = it->second;                                     \
    body;                                                               \
    return {};                                                          \
  }

// focus_window changes no recorded state; only its log entry shows that it was called.
WINDOW_OP(show_window, w.visible = true)
WINDOW_OP(hide_window, w.visible = false)
WINDOW_OP(focus_window, (void)w)
WINDOW_OP(unminimize_window, w.minimized = false)
#undef WINDOW_OP

// ---- web views ----

host::Status RecordingApp::add_child_webview(std::string_view window, host::WebviewSpec spec,
                                             host::LogicalPosition position, host::LogicalSize size) {
  // The hook runs before the lock, so a test may block here without stalling other threads. It
  // sees every attempt, including those refused below.
  if (before_add_view) before_add_view(window, spec.label);
  std::lock_guard lock(mutex_);
  record("add_child_webview " + std::string(window) + " " + spec.label);
  // Checks run in this order: missing window, then injected failure (whole or for this label),
  // then duplicate label.
  if (!windows_.contains(window)) return std::unexpected("no such window");
  if (failing("add_child_webview", spec.label)) return std::unexpected("the web view runtime is missing");
  if (find_view(spec.label) != nullptr)
    return std::unexpected("a web view labelled " + spec.label + " exists");
  RecordedView v;
  v.label = spec.label;
  v.window = std::string(window);
  v.spec = std::move(spec);
  v.position = position;
  v.size = size;
  // The added bounds are kept separately, because later set_webview_bounds calls overwrite
  // position and size.
  v.added_position = position;
  v.added_size = size;
  views_.push_back(std::move(v));
  return {};
}

bool RecordingApp::has_webview(std::string_view label) {
  std::lock_guard lock(mutex_);
  return find_view(label) != nullptr;
}

// Returns the labels of one window's views, in the order they were added.
std::vector<std::string> RecordingApp::list_window_webviews(std::string_view window) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const RecordedView& v : views_) {
    if (v.window == window) labels.push_back(v.label);
  }
  return labels;
}

host::Status RecordingApp::set_webview_bounds(std::string_view view, host::LogicalPosition position,
                                              host::LogicalSize size) {
  std::lock_guard lock(mutex_);
  record("set_webview_bounds " + std::string(view));
  RecordedView* v = find_view(view);
  if (v == nullptr) return std::unexpected("no such view");
  // Can be failed for one view, for example "set_webview_bounds:rail".
  if (failing("set_webview_bounds", view)) return std::unexpected("bounds refused");
  v->position = position;
  v->size = size;
  // Only applied requests are counted, so a refused or unknown view keeps its count.
  ++v->bounds_requests;
  return {};
}

// The same steps as WINDOW_OP, but the failure check also takes the view label, so
// "show_webview:bm-7" fails only that view.
#define VIEW_OP(name, body)                                            \
  host::Status RecordingApp::name(std::string_view view) {             \
    std::lock_guard lock(mutex_);                                      \
    record(std::string(#name " ") + std::string(view));                \
    RecordedView* v = find_view(view);                                 \
    if (v == nullptr) return std::unexpected("no such view");          \
    if (failing(#name, view)) return std::unexpected(#name " failed"); \
    body;                                                              \
    return {};                                                         \
  }

// focus_webview counts requests instead of tracking focus; print_webview changes nothing and is
// only logged.
VIEW_OP(show_webview, v->visible = true)
VIEW_OP(hide_webview, v->visible = false)
VIEW_OP(focus_webview, ++v->focus_requests)
VIEW_OP(print_webview, (void)v)
#undef VIEW_OP

host::Status RecordingApp::eval_script(std::string_view view, std::string script) {
  // The hook runs before the lock, as before_add_view does. The log entry carries the script, for
  // example "eval rail x()".
  if (before_eval) before_eval(view, script);
  std::lock_guard lock(mutex_);
  record("eval " + std::string(view) + " " + script);
  RecordedView* v = find_view(view);
  if (v == nullptr) return std::unexpected("no such view");
  if (failing("eval_script", view)) return std::unexpected("eval refused");
  v->scripts.push_back(std::move(script));
  return {};
}

// Both the log and navigations keep the address's href text.
host::Status RecordingApp::navigate_webview(std::string_view view, const url::Url& address) {
  std::lock_guard lock(mutex_);
  record("navigate " + std::string(view) + " " + address.href());
  RecordedView* v = find_view(view);
  if (v == nullptr) return std::unexpected("no such view");
  if (failing("navigate_webview", view)) return std::unexpected("navigation refused");
  v->navigations.push_back(address.href());
  return {};
}

host::Status RecordingApp::close_webview(std::string_view view) {
  std::lock_guard lock(mutex_);
  record("close_webview " + std::string(view));
  auto it =
      std::find_if(views_.begin(), views_.end(), [&](const RecordedView& v) { return v.label == view; });
  if (it == views_.end()) return std::unexpected("no such view");
  if (failing("close_webview", view)) return std::unexpected("close refused");
  // Erasing shifts the later views in the vector, so earlier pointers from view() to them no
  // longer hold.
  views_.erase(it);
  return {};
}

// ---- tray ----

host::Status RecordingApp::build_tray_icon(host::TrayIconSpec spec) {
  // A second call replaces the first icon whatever its id. The tooltip is copied before the spec
  // is moved into tray.
  std::lock_guard lock(mutex_);
  record("build_tray_icon " + spec.id);
  if (failing("build_tray_icon")) return std::unexpected("no notification area");
  tray_tooltip = spec.tooltip;
  tray = std::move(spec);
  return {};
}

bool RecordingApp::has_tray_icon(std::string_view id) {
  std::lock_guard lock(mutex_);
  return tray && tray->id == id;
}

host::Status RecordingApp::set_tray_menu(std::string_view id, const host::Menu& menu) {
  std::lock_guard lock(mutex_);
  record("set_tray_menu " + std::string(id));
  // A menu is accepted only for the id of the icon already built. tray_menu_installs counts
  // successful installs only.
  if (!tray || tray->id != id) return std::unexpected("no such tray icon");
  if (failing("set_tray_menu")) return std::unexpected("menu refused");
  tray_menu = menu;
  ++tray_menu_installs;
  return {};
}

host::Status RecordingApp::set_tray_tooltip(std::string_view id, std::string tooltip) {
  std::lock_guard lock(mutex_);
  record("set_tray_tooltip " + std::string(id) + " " + tooltip);
  if (!tray || tray->id != id) return std::unexpected("no such tray icon");
  if (failing("set_tray_tooltip")) return std::unexpected("tooltip refused");
  tray_tooltip = std::move(tooltip);
  return {};
}

// ---- facilities ----

host::Status RecordingApp::show_notification(std::string title, std::string body) {
  std::lock_guard lock(mutex_);
  // The entry joins title and body with "|", for example "notify T|Disimpan: /path".
  record("notify " + title + "|" + body);
  if (failing("show_notification")) return std::unexpected("no notification server");
  notifications.emplace_back(std::move(title), std::move(body));
  return {};
}

// Logged as "open <target>" before the failure check; only successful opens are added to opened.
host::Status RecordingApp::open_with_default_app(std::string target) {
  std::lock_guard lock(mutex_);
  record("open " + target);
  if (failing("open_with_default_app")) return std::unexpected("no handler");
  opened.push_back(std::move(target));
  return {};
}

// A query, so nothing is logged; it reads the same flag that the enable and disable calls set.
host::Result<bool> RecordingApp::autostart_is_enabled() {
  std::lock_guard lock(mutex_);
  if (failing("autostart_is_enabled")) return std::unexpected("autostart unreadable");
  return autostart;
}

host::Status RecordingApp::autostart_enable() {
  std::lock_guard lock(mutex_);
  record("autostart_enable");
  if (failing("autostart_enable")) return std::unexpected("autostart not writable");
  autostart = true;
  return {};
}

host::Status RecordingApp::autostart_disable() {
  std::lock_guard lock(mutex_);
  record("autostart_disable");
  if (failing("autostart_disable")) return std::unexpected("autostart not writable");
  autostart = false;
  return {};
}

host::Result<std::filesystem::path> RecordingApp::downloads_folder() {
  std::lock_guard lock(mutex_);
  // Fails both when the scripted downloads folder is unset and when the operation is failed by
  // name.
  if (!downloads || failing("downloads_folder")) return std::unexpected("no Downloads folder");
  return *downloads;
}

// Logs and counts every spawn under the lock and reads task_mode once. Deferred tasks are queued,
// threaded ones start at once, and inline ones run after the lock is released, so the task may
// call host operations without deadlocking on the non-recursive mutex.
void RecordingApp::spawn_task(std::function<void()> task) {
  TaskMode mode;
  {
    std::lock_guard lock(mutex_);
    record("spawn_task");
    ++spawned;
    mode = task_mode;
    if (mode == TaskMode::deferred) {
      deferred_.push_back(std::move(task));
      return;
    }
    if (mode == TaskMode::threaded) {
      threads_.emplace_back(std::move(task));
      return;
    }
  }
  task();
}

void RecordingApp::request_exit(int code) {
  std::lock_guard lock(mutex_);
  record("request_exit " + std::to_string(code));
  // Only stores the code; a later call overwrites it.
  exit_code = code;
}

}  // namespace mirelkin::testing
