// The App the shell calls, in start-up order: built (the single-instance
// guard, local scheme, the application object, the facilities), set up and
// run, torn down. Each operation is carried to the main thread and handed
// to the part that owns it (see the top of qt_app.h).

#include "host/qt/qt_app.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineView>

#include "host/qt/bridge_transport.h"
#include "host/qt/carrier.h"
#include "host/qt/convert.h"
#include "host/qt/drawing.h"
#include "host/qt/engine_downloads.h"
#include "host/qt/facilities.h"
#include "host/qt/host_window.h"
#include "host/qt/local_scheme.h"
#include "host/qt/trays.h"
#include "host/qt/web_views.h"
#include "host/task_pool.h"
#include "lib/process/fatal.h"
#include "platform/display.h"
#include "platform/end_requests.h"
#include "platform/folders.h"
#include "platform/opener.h"

namespace mirelkin::host::qt {

namespace {

constexpr int k_task_workers = 4;

class QtApp final : public App {
 public:
  QtApp(AppBuilder builder, HostConfig config, std::shared_ptr<const context::AppContext> context,
        std::vector<std::string> command_line)
      : builder_(std::move(builder)),
        config_(std::move(config)),
        context_(std::move(context)),
        command_line_(std::move(command_line)),
        pool_(k_task_workers),
        facilities_(carrier_),
        windows_(config_, [this](const std::string& label, WindowEvent::Kind kind,
                                 QCloseEvent* close) { window_event(label, kind, close); }),
        bridge_(*this, config_, builder_.invoke, carrier_, windows_, facilities_,
                [this](std::string_view label) { return views_.find(label); }),
        views_(*this, config_, windows_, bridge_,
               [this](const std::string& window) {
                 if (windows_.find(window)) window_event(window, WindowEvent::Kind::other, nullptr);
               }),
        trays_(*this) {}

  ~QtApp() override { stop_calls_in(); }

  // ---- start-up, set-up and teardown -----------------------------------------

  Status start_facilities(const platform::SecondLaunch& launch,
                          std::unique_ptr<platform::SingleInstanceClaim> claim) {
    return facilities_.start(builder_, config_, launch, std::move(claim),
                             [this](platform::SecondLaunch second) {
                               if (builder_.second_instance_handler) {
                                 builder_.second_instance_handler(*this, std::move(second.items),
                                                                  std::move(second.working_folder));
                               }
                             });
  }

  Status run_setup() {
    Status status = builder_.setup_hook ? builder_.setup_hook(*this) : Status{};
    windows_.minimise_those_set_up();
    trays_.watch_notification_area([this](bool available) { windows_.notification_area_changed(available); });
    return status;
  }

  // The first step of every end, before anything is taken down: later
  // launches no longer reach this copy (they wait for its lock, which goes
  // with the process, and then start anew), no task starts any more, and no
  // worker waits for the main thread or reaches anything of it again (see
  // carrier.h). Main thread.
  void stop_calls_in() {
    facilities_.stop_listening();
    pool_.stop();
    carrier_.close();
  }

  // Deletes every page before the profile, as the engine requires.
  void tear_down() {
    trays_.delete_all();
    views_.delete_all();
    windows_.delete_all();
    views_.delete_profile();
  }

  QWidget* window_widget(std::string_view label) { return windows_.find(label); }
  QWebEngineView* webview_widget(std::string_view label) {
    auto* record = views_.find(label);
    return record ? record->view.data() : nullptr;
  }

  // ---- App -------------------------------------------------------------------

  const context::AppContext& app_context() const override {
    if (!context_) process::fail_process("the application context is not available");
    return *context_;
  }
  const std::vector<std::string>& command_line() const override { return command_line_; }

  Status build_window(const WindowSpec& spec) override {
    return carrier_.run_queued([this, spec] { return windows_.build(spec); });
  }
  bool has_window(std::string_view label) override {
    return carrier_.run_and_wait([this, label = std::string(label)] { return windows_.contains(label); });
  }
  Result<PhysicalSize> window_inner_size(std::string_view label) override {
    return carrier_.run_and_wait([this, label = std::string(label)]() -> Result<PhysicalSize> {
      auto* window = windows_.find(label);
      if (!window) return std::unexpected(no_window(label));
      return physical_inner_size(*window);
    });
  }
  Result<double> window_scale_factor(std::string_view label) override {
    return carrier_.run_and_wait([this, label = std::string(label)]() -> Result<double> {
      auto* window = windows_.find(label);
      if (!window) return std::unexpected(no_window(label));
      return window->devicePixelRatioF();
    });
  }
  Status show_window(std::string_view label) override {
    return window_op(label, [](HostWindow& w) { w.show(); });
  }
  Status hide_window(std::string_view label) override {
    return window_op(label, [](HostWindow& w) { hide_or_minimise(w); });
  }
  Status focus_window(std::string_view label) override {
    return window_op(label, [](HostWindow& w) {
      w.raise();
      w.activateWindow();
    });
  }
  Status unminimize_window(std::string_view label) override {
    return window_op(label, [](HostWindow& w) { w.setWindowState(w.windowState() & ~Qt::WindowMinimized); });
  }

  Status add_child_webview(std::string_view window, WebviewSpec spec, LogicalPosition position,
                           LogicalSize size) override {
    return carrier_.run_and_wait([this, window = std::string(window),
                                  spec = std::make_shared<const WebviewSpec>(std::move(spec)), position,
                                  size] { return views_.add(window, spec, position, size); });
  }
  bool has_webview(std::string_view label) override {
    return carrier_.run_and_wait([this, label = std::string(label)] { return views_.contains(label); });
  }
  std::vector<std::string> list_window_webviews(std::string_view window) override {
    return carrier_.run_and_wait([this, window = std::string(window)] { return views_.labels_in(window); });
  }
  Status set_webview_bounds(std::string_view label, LogicalPosition position, LogicalSize size) override {
    return view_op(label, [position, size](ViewRecord& r) { r.view->setGeometry(rect_of(position, size)); });
  }
  Status show_webview(std::string_view label) override {
    return view_op(label, [](ViewRecord& r) { r.view->show(); });
  }
  Status hide_webview(std::string_view label) override {
    return view_op(label, [](ViewRecord& r) { r.view->hide(); });
  }
  Status focus_webview(std::string_view label) override {
    return view_op(label, [](ViewRecord& r) { r.view->setFocus(); });
  }
  Status eval_script(std::string_view label, std::string script) override {
    return carrier_.run_queued([this, label = std::string(label), script = std::move(script)] {
      return views_.eval(label, qstr(script));
    });
  }
  Status navigate_webview(std::string_view label, const url::Url& address) override {
    return view_op(label, [href = address.href()](ViewRecord& r) { r.view->load(QUrl(qstr(href))); });
  }
  Status close_webview(std::string_view label) override {
    return carrier_.run_queued([this, label = std::string(label)] { return views_.close(label); });
  }
  Status print_webview(std::string_view label) override {
    return view_op(label, [](ViewRecord& r) { print_now(*r.view); });
  }

  Status build_tray_icon(TrayIconSpec spec) override {
    return carrier_.run_queued(
        [this, spec = std::make_shared<const TrayIconSpec>(std::move(spec))]() -> Status {
          if (auto built = trays_.build(spec); !built) return built;
          // Shown once the first page's request is out of the way (the user
          // sees nothing of the difference).
          views_.after_first_outside_page([this, id = spec->id] { trays_.show(id); });
          return {};
        });
  }
  bool has_tray_icon(std::string_view id) override {
    return carrier_.run_and_wait([this, id = std::string(id)] { return trays_.contains(id); });
  }
  Status set_tray_menu(std::string_view id, const Menu& menu) override {
    return carrier_.run_and_wait([this, id = std::string(id), menu] { return trays_.set_menu(id, menu); });
  }
  Status set_tray_tooltip(std::string_view id, std::string tooltip) override {
    return carrier_.run_queued([this, id = std::string(id), tooltip = std::move(tooltip)] {
      return trays_.set_tooltip(id, tooltip);
    });
  }

  Status show_notification(std::string title, std::string body) override {
    if (!facilities_.notifications_registered())
      return std::unexpected(std::string("notifications are not registered"));
    return carrier_.run_queued([this, title = std::move(title), body = std::move(body)] {
      facilities_.notify(title, body);
      return Status{};
    });
  }
  Status open_with_default_app(std::string target) override {
    if (!facilities_.opener_registered()) return std::unexpected(std::string("the opener is not registered"));
    if (carrier_.closed()) return ending_answer<Status>();
    return platform::open_with_default_app(target);
  }
  Result<bool> autostart_is_enabled() override {
    return autostart_op([](platform::Autostart& a) { return a.is_enabled(); });
  }
  Status autostart_enable() override {
    return autostart_op([](platform::Autostart& a) { return a.enable(); });
  }
  Status autostart_disable() override {
    return autostart_op([](platform::Autostart& a) { return a.disable(); });
  }
  Result<std::filesystem::path> downloads_folder() override { return platform::downloads_folder(); }

  void spawn_task(std::function<void()> task) override { pool_.spawn(std::move(task)); }
  void request_exit(int code) override {
    (void)carrier_.run_queued([code] {
      QCoreApplication::exit(code);
      return Status{};
    });
  }

 protected:
  const StateStore& states() const override { return builder_.states; }

 private:
  // A window's event for the program's handler; a close request the handler
  // does not prevent takes the window and its views away, and the handler
  // then hears that the window is gone. Main thread.
  void window_event(const std::string& label, WindowEvent::Kind kind, QCloseEvent* close) {
    WindowEvent event{.kind = kind};
    if (builder_.window_event) builder_.window_event(*this, label, event);
    if (!close) return;
    if (event.prevent_close) {
      close->ignore();
      return;
    }
    close->accept();
    views_.close_all_in(label);
    windows_.remove(label);
    WindowEvent destroyed{.kind = WindowEvent::Kind::destroyed};
    if (builder_.window_event) builder_.window_event(*this, label, destroyed);
  }

  template <class F>
  Status window_op(std::string_view label, F op) {
    return carrier_.run_queued(
        [this, label = std::string(label), op = std::move(op)] { return windows_.with(label, op); });
  }
  template <class F>
  Status view_op(std::string_view label, F op) {
    return carrier_.run_queued(
        [this, label = std::string(label), op = std::move(op)]() mutable { return views_.with(label, op); });
  }
  // Start at login is not shared between threads: it runs on the main thread.
  template <class F>
  auto autostart_op(F op) -> decltype(op(std::declval<platform::Autostart&>())) {
    return carrier_.run_and_wait([this, op]() -> decltype(op(std::declval<platform::Autostart&>())) {
      auto autostart = facilities_.autostart();
      if (!autostart) return std::unexpected(autostart.error());
      return op(**autostart);
    });
  }

  AppBuilder builder_;
  HostConfig config_;
  std::shared_ptr<const context::AppContext> context_;
  std::vector<std::string> command_line_;
  TaskPool pool_;
  Carrier carrier_;
  Facilities facilities_;
  Windows windows_;
  BridgeTransport bridge_;
  Views views_;
  Trays trays_;
};

QtApp& qt_app(App& app) { return static_cast<QtApp&>(app); }

// While the application object is made: the start of the failure line for
// a window system that Qt could not start, and the handler of every other
// message.
std::string g_start_failure_prefix;
QtMessageHandler g_other_messages = nullptr;

void on_message_while_starting(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (g_other_messages) g_other_messages(type, context, message);
    return;
  }
  // Qt would abort (a core file, status 134): the program ends as every
  // start-up failure does instead.
  const QString first_line = message.section(QLatin1Char('\n'), 0, 0);
  process::fail_process(g_start_failure_prefix + first_line.toStdString());
}

// The application object; a window system that cannot be reached ends the
// process with the failure status, with `product_name` + " failed to start:
// " and the reason on the error stream.
QApplication* make_application(int& argc, char** argv, const std::string& product_name) {
  g_start_failure_prefix = product_name + " failed to start: ";
  g_other_messages = qInstallMessageHandler(on_message_while_starting);
  auto* application = new QApplication(argc, argv);
  qInstallMessageHandler(g_other_messages);
  return application;
}

}  // namespace

Result<std::unique_ptr<App>> build_qt_application(AppBuilder builder, HostConfig config,
                                                  std::shared_ptr<const context::AppContext> context,
                                                  int argc, char** argv) {
  // Read before the application object takes its own arguments out of argv.
  std::vector<std::string> command_line(argv, argv + argc);
  const platform::SecondLaunch launch = platform::current_launch(argc, argv);
  // The single instance first, before the display, the drawing choice and
  // the application object: a second launch hands over and ends here.
  auto claim = Facilities::claim_first(builder, config, launch);
  if (!claim) return std::unexpected(claim.error());

  // The local scheme must be known before the application object exists.
  register_local_scheme();

  // The engine refuses to run its sandbox as root.
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }

  // Without a display Qt would abort; a start-up failure names it instead.
  // Held until the application object has its own connection.
  auto display = platform::reach_display();
  if (!display) return std::unexpected(display.error());
  choose_drawing();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Qt and the engine read their own options from the command line
  // (-platform, -stylesheet, --webEngineArgs --remote-debugging-port=...):
  // the user's command line must never reach them. They get the program's
  // path only; engine switches for tests come through the environment.
  static char* qt_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  static int qt_argc = argc > 0 ? 1 : 0;
  auto* application = make_application(qt_argc, qt_argv, config.product_name);
  // Closing the last window hides the program into the tray; only an exit
  // request ends it.
  application->setQuitOnLastWindowClosed(false);
  // The desktop entry the program is installed with (and the notifications
  // name), for desktops that match windows to entries by it.
  QGuiApplication::setDesktopFileName(qstr(config.identifier));

  auto app = std::make_unique<QtApp>(std::move(builder), std::move(config), std::move(context),
                                     std::move(command_line));
  if (auto started = app->start_facilities(launch, std::move(*claim)); !started)
    return std::unexpected(started.error());
  return std::unique_ptr<App>(std::move(app));
}

namespace {

// How long the end may take before the process goes regardless.
constexpr auto k_teardown_limit = std::chrono::seconds(5);

// The signal whose request ended the event loop, or 0. Written on the main
// thread, read by whichever thread ends the process.
std::atomic<int> g_ending_signal = 0;
// Reads the signals' requests while the event loop runs.
QSocketNotifier* g_end_requests = nullptr;

// A signal that asks the program to end ends the event loop like an exit
// request, so that the end below runs for it too; the process then ends by
// that signal.
void end_on_end_requests() {
  const int fd = platform::catch_end_requests();
  if (fd < 0) return;
  g_end_requests = new QSocketNotifier(fd, QSocketNotifier::Read, qApp);
  QObject::connect(g_end_requests, &QSocketNotifier::activated, qApp, [fd] {
    unsigned char number = 0;
    if (::read(fd, &number, 1) != 1) return;
    int none = 0;
    g_ending_signal.compare_exchange_strong(none, number);
    QCoreApplication::exit(128 + number);
  });
}

// Ends the process: by the signal that asked for the end, else with `code`.
[[noreturn]] void leave(int code) {
  std::fflush(nullptr);
  if (const int number = g_ending_signal.load()) platform::end_by_signal(number);
  std::_Exit(code);
}

// Every way out ends here. First nothing calls in any more (no later
// launch, task or worker); then the pages and the profile go, then the
// application object, whose end lets the engine finish what it still owes
// the disk (the pages' local storage and cookies among it) before the
// process ends. Signals that come meanwhile wait for it. Bounded: a
// teardown that hangs does not keep the process.
[[noreturn]] void end_process(QtApp& qt, int code) {
  std::thread([code] {
    std::this_thread::sleep_for(k_teardown_limit);
    leave(code);
  }).detach();
  if (g_end_requests) g_end_requests->setEnabled(false);
  qt.stop_calls_in();
  qt.tear_down();
  delete qApp;
  leave(code);
}

}  // namespace

void run_qt_event_loop(std::unique_ptr<App> app) {
  QtApp& qt = qt_app(*app);
  end_on_end_requests();
  QTimer::singleShot(0, qApp, [&qt] {
    if (auto status = qt.run_setup(); !status)
      process::fail_process("Failed to setup app: " + status.error());
  });
  end_process(qt, QApplication::exec());
}

Status run_setup_hook(App& app) { return qt_app(app).run_setup(); }

void shut_down(App& app) { qt_app(app).tear_down(); }

QWidget* window_widget(App& app, std::string_view label) { return qt_app(app).window_widget(label); }

QWebEngineView* webview_widget(App& app, std::string_view label) { return qt_app(app).webview_widget(label); }

}  // namespace mirelkin::host::qt
