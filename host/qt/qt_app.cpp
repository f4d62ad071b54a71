// How the backend works:
//
// Threads. Every Qt object lives on the main thread. One QObject, the
// carrier, is the target of everything other threads ask for: operations
// whose answer the caller needs (queries, adding a view, menus, start at
// login) are posted to it as a blocking queued call; the rest as plain
// queued calls. Both go through the main thread's one posted-event queue,
// so the operations of one thread run in the order they were asked for.
// The main thread itself never waits for a worker.
//
// Bridge. Each page has its own channel with one object. A document finds
// it through the script that runs first in its top frame; before it may
// call, the host hands it a random token by evaluating a script in the
// document the engine has committed in the top frame at that moment. Each
// token is bound to the page's address and to the view's navigation
// generation, which goes up with every committed navigation. A message is
// judged by its token's address and only while its token's generation is
// current, so what a replaced document sent late is never judged by its
// successor's address, and a token that reached a newer document by a
// narrow race gives that document nothing.

#include "host/qt/qt_app.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>

#include "context/access/access_authority.h"
#include "host/local_pages.h"
#include "host/qt/bridge_object.h"
#include "host/task_pool.h"
#include "lib/process/fatal.h"
#include "platform/autostart.h"
#include "platform/folders.h"
#include "platform/notifications.h"
#include "platform/opener.h"
#include "platform/single_instance.h"

namespace mirelkin::host::qt {

namespace {

constexpr int k_task_workers = 4;
// How long a second launch's hand-over waits for the main thread to handle
// it: less than the second copy waits for its answer.
constexpr auto k_hand_over_wait = std::chrono::seconds(8);
constexpr const char* k_bridge_object_name = "mirelkinHost";
// The world of the bridge's relay and channel, apart from the page's.
constexpr quint32 k_bridge_world = QWebEngineScript::ApplicationWorld;

// JSON text for the page; text that is not valid UTF-8 is shown with U+FFFD
// rather than failing the answer.
QString json_text(const nlohmann::json& value) {
  return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QString qstr(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string str(const QString& text) { return text.toStdString(); }

// Paths cross to Qt as Unicode text, never through the locale's narrow form.
QString qpath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return QString::fromUtf8(reinterpret_cast<const char*>(text.data()), static_cast<qsizetype>(text.size()));
}
std::filesystem::path path_of(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.constData()),
                                             static_cast<std::size_t>(utf8.size())));
}

// Whether the engine's suggestion for a download is a name of the reply's
// own: the engine says "qwe_download" (and an extension of the content
// type) when the reply gives none, and a name made of dots is a folder.
bool has_file_name(const QString& suggested) {
  if (suggested.isEmpty()) return false;
  if (suggested == QLatin1String("qwe_download") || suggested.startsWith(QLatin1String("qwe_download.")))
    return false;
  return !std::all_of(suggested.begin(), suggested.end(), [](QChar c) { return c == QLatin1Char('.'); });
}

// `path`, or when something is there already the first free "stem (n).ext"
// beside it (n from 1 to 999), so that a download never replaces a file.
std::filesystem::path unused_path(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return path;
  const auto stem = path.stem().u8string();
  const auto extension = path.extension().u8string();
  for (int n = 1; n < 1000; ++n) {
    auto candidate =
        path.parent_path() /
        (stem + u8" (" + std::u8string(reinterpret_cast<const char8_t*>(std::to_string(n).c_str())) + u8")" +
         extension);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
  }
  return path;
}

QImage image_of(const Picture& picture) {
  if (picture.width == 0 || picture.height == 0 ||
      picture.rgba.size() < static_cast<std::size_t>(picture.width) * picture.height * 4) {
    return {};
  }
  // copy(): the QImage must not point into the caller's buffer.
  return QImage(picture.rgba.data(), static_cast<int>(picture.width), static_cast<int>(picture.height),
                static_cast<qsizetype>(picture.width) * 4, QImage::Format_RGBA8888)
      .copy();
}

class QtApp;

class HostWindow : public QWidget {
 public:
  HostWindow(QtApp& app, std::string label) : app_(app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  double last_ratio = 0;
  // Made hidden with no notification area to bring it back from: minimised
  // once the setup hook has made its views.
  bool minimise_when_set_up = false;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QtApp& app_;
  std::string label_;
};

class HostPage : public QWebEnginePage {
 public:
  // `navigation` gets the address and whether it is for the top frame.
  HostPage(QWebEngineProfile* profile, QObject* parent, std::function<bool(const QUrl&, bool)> navigation)
      : QWebEnginePage(profile, parent), navigation_(std::move(navigation)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) override {
    return navigation_ ? navigation_(url, is_main_frame) : false;
  }
  // No page ever gets a window of its own.
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

 private:
  std::function<bool(const QUrl&, bool)> navigation_;
};

// Serves the embedded files at the local origin; any other host fails.
class LocalSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  LocalSchemeHandler(std::function<std::optional<LocalFile>(std::string_view)> resolve, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), resolve_(std::move(resolve)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    const auto path = local_request_path(str(url.toString(QUrl::FullyEncoded)));
    if (!path || !resolve_) {
      job->fail(QWebEngineUrlRequestJob::UrlInvalid);
      return;
    }
    auto file = resolve_(*path);
    if (!file) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(reinterpret_cast<const char*>(file->body.data()),
                    static_cast<qsizetype>(file->body.size()));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(file->content_type), buffer);
  }

 private:
  std::function<std::optional<LocalFile>(std::string_view)> resolve_;
};

struct ViewRecord {
  std::string label;
  std::string window;
  std::shared_ptr<const WebviewSpec> spec;
  QPointer<QWebEngineView> view;
  QPointer<HostPage> page;
  QPointer<BridgeObject> bridge;
  DocumentTokens tokens;
  std::uint64_t generation = 0;  // committed navigations of the top frame
};

struct TrayRecord {
  std::shared_ptr<const TrayIconSpec> spec;
  QSystemTrayIcon* icon = nullptr;
  QPointer<QMenu> menu;
};

// Swallows file drags on a view whose host handles drops itself, so the
// page never navigates to a dropped file; the window hears of it.
class FileDropFilter : public QObject {
 public:
  FileDropFilter(std::function<void()> dropped, QObject* parent)
      : QObject(parent), dropped_(std::move(dropped)) {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> dropped_;
};

class QtApp final : public App {
 public:
  QtApp(AppBuilder builder, HostConfig config, std::shared_ptr<const context::AppContext> context,
        std::vector<std::string> command_line)
      : builder_(std::move(builder)),
        config_(std::move(config)),
        context_(std::move(context)),
        command_line_(std::move(command_line)),
        pool_(k_task_workers) {
    carrier_ = new QObject(qApp);
  }

  ~QtApp() override {
    // A second launch still waiting for the main thread stops waiting: the
    // guard (destroyed after this) waits for that callback to return.
    {
      std::lock_guard lock(hand_over_->mutex);
      hand_over_->closing = true;
    }
    hand_over_->changed.notify_all();
    // Calls still queued for the main thread would find this object gone.
    delete carrier_;
  }

  // ---- start-up ------------------------------------------------------------

  Status start_facilities(const platform::SecondLaunch& launch) {
    for (const auto facility : builder_.facilities) {
      switch (facility) {
        case AppBuilder::Facility::single_instance: {
          auto outcome = platform::acquire_single_instance(
              config_.identifier, launch, [this, gate = hand_over_](platform::SecondLaunch second) {
                hand_over(gate, std::move(second));
              });
          if (!outcome) return std::unexpected(outcome.error());
          if (!outcome->guard) {
            std::fflush(nullptr);
            std::_Exit(0);
          }
          guard_ = std::move(outcome->guard);
          break;
        }
        case AppBuilder::Facility::notifications:
          notifications_ = true;
          notifier_ = platform::make_notifier(config_.product_name, config_.identifier);
          break;
        case AppBuilder::Facility::opener:
          opener_ = true;
          break;
        case AppBuilder::Facility::autostart: {
          auto program = platform::executable_path();
          if (!program) return std::unexpected(program.error());
          autostart_ = platform::make_autostart(config_.package_name, *program, builder_.autostart_arguments);
          if (!autostart_) return std::unexpected(std::string("start at login is not available"));
          break;
        }
      }
    }
    return {};
  }

  // A second launch's message, from the guard's thread (or the main thread
  // itself). Returns once the main thread has handled it, so that the second
  // copy's answer means "handled"; the wait is bounded below the second
  // copy's own, and ends early when the application goes away.
  struct HandOverGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closing = false;
  };
  void hand_over(const std::shared_ptr<HandOverGate>& gate, platform::SecondLaunch second) {
    auto handle = [this, second = std::move(second)]() mutable {
      if (builder_.second_instance_handler) {
        builder_.second_instance_handler(*this, std::move(second.items), std::move(second.working_folder));
      }
    };
    if (on_main()) {
      handle();
      return;
    }
    auto handled = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        carrier_,
        [gate, handled, handle = std::move(handle)]() mutable {
          handle();
          {
            std::lock_guard lock(gate->mutex);
            *handled = true;
          }
          gate->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(gate->mutex);
    gate->changed.wait_for(lock, k_hand_over_wait, [&] { return *handled || gate->closing; });
  }

  Status run_setup() {
    Status status = builder_.setup_hook ? builder_.setup_hook(*this) : Status{};
    for (auto& [label, window] : windows_) {
      if (window && window->minimise_when_set_up) {
        window->minimise_when_set_up = false;
        hide_or_minimise(*window);
      }
    }
    return status;
  }

  // Deletes every page before the profile, as the engine requires.
  void tear_down() {
    for (auto& [label, tray] : trays_) {
      delete tray.icon;
      delete tray.menu;
    }
    trays_.clear();
    for (auto& [label, record] : views_) delete record->view;
    views_.clear();
    for (auto& [label, window] : windows_) delete window;
    windows_.clear();
    delete profile_;
    profile_ = nullptr;
  }

  QWidget* window_widget(const std::string& label) { return find_window(label); }
  QWebEngineView* webview_widget(const std::string& label) {
    auto* record = find_view(label);
    return record ? record->view.data() : nullptr;
  }

  // ---- App -------------------------------------------------------------------

  const context::AppContext& app_context() const override {
    if (!context_) process::fail_process("the application context is not available");
    return *context_;
  }
  const std::vector<std::string>& command_line() const override { return command_line_; }

  Status build_window(const WindowSpec& spec) override {
    return queued([this, spec] { return build_window_now(spec); });
  }
  bool has_window(std::string_view label) override {
    return waited([this, label = std::string(label)] { return windows_.contains(label); });
  }
  Result<PhysicalSize> window_inner_size(std::string_view label) override {
    return waited([this, label = std::string(label)]() -> Result<PhysicalSize> {
      auto* window = find_window(label);
      if (!window) return std::unexpected(no_window(label));
      const double ratio = window->devicePixelRatioF();
      return PhysicalSize{static_cast<std::uint32_t>(std::lround(window->width() * ratio)),
                          static_cast<std::uint32_t>(std::lround(window->height() * ratio))};
    });
  }
  Result<double> window_scale_factor(std::string_view label) override {
    return waited([this, label = std::string(label)]() -> Result<double> {
      auto* window = find_window(label);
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
    return waited([this, window = std::string(window),
                   spec = std::make_shared<const WebviewSpec>(std::move(spec)), position,
                   size] { return add_child_webview_now(window, spec, position, size); });
  }
  bool has_webview(std::string_view label) override {
    return waited([this, label = std::string(label)] { return views_.contains(label); });
  }
  std::vector<std::string> list_window_webviews(std::string_view window) override {
    return waited([this, window = std::string(window)] {
      std::vector<std::string> labels;
      for (const auto& [label, record] : views_) {
        if (record->window == window) labels.push_back(label);
      }
      return labels;
    });
  }
  Status set_webview_bounds(std::string_view label, LogicalPosition position, LogicalSize size) override {
    return view_op(label, [position, size](ViewRecord& r) {
      // Bounds stay fractional until here: Qt places widgets on whole logical pixels.
      r.view->setGeometry(
          static_cast<int>(std::lround(position.x)), static_cast<int>(std::lround(position.y)),
          static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
    });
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
    return view_op(label,
                   [script = std::move(script)](ViewRecord& r) { r.page->runJavaScript(qstr(script)); });
  }
  Status navigate_webview(std::string_view label, const url::Url& address) override {
    return view_op(label, [href = address.href()](ViewRecord& r) { r.view->load(QUrl(qstr(href))); });
  }
  Status close_webview(std::string_view label) override {
    return queued([this, label = std::string(label)]() -> Status {
      auto it = views_.find(label);
      if (it == views_.end()) return std::unexpected(no_view(label));
      // Later: the view may be closed from inside one of its own handlers.
      if (it->second->view) it->second->view->deleteLater();
      views_.erase(it);
      return {};
    });
  }
  Status print_webview(std::string_view label) override {
    return queued([this, label = std::string(label)]() -> Status {
      auto* record = find_view(label);
      if (!record) return std::unexpected(no_view(label));
      print_now(*record);
      return {};
    });
  }

  Status build_tray_icon(TrayIconSpec spec) override {
    return queued([this, spec = std::make_shared<const TrayIconSpec>(std::move(spec))] {
      return build_tray_icon_now(spec);
    });
  }
  bool has_tray_icon(std::string_view id) override {
    return waited([this, id = std::string(id)] { return trays_.contains(id); });
  }
  Status set_tray_menu(std::string_view id, const Menu& menu) override {
    return waited([this, id = std::string(id), menu] { return set_tray_menu_now(id, menu); });
  }
  Status set_tray_tooltip(std::string_view id, std::string tooltip) override {
    return queued([this, id = std::string(id), tooltip = std::move(tooltip)]() -> Status {
      auto it = trays_.find(id);
      if (it == trays_.end()) return std::unexpected("tray icon " + id + " not found");
      it->second.icon->setToolTip(qstr(tooltip));
      return {};
    });
  }

  Status show_notification(std::string title, std::string body) override {
    if (!notifications_) return std::unexpected(std::string("notifications are not registered"));
    return queued([this, title = std::move(title), body = std::move(body)] {
      notify_now(title, body);
      return Status{};
    });
  }
  Status open_with_default_app(std::string target) override {
    if (!opener_) return std::unexpected(std::string("the opener is not registered"));
    return platform::open_with_default_app(target);
  }
  Result<bool> autostart_is_enabled() override {
    return waited([this]() -> Result<bool> {
      if (!autostart_) return std::unexpected(std::string("start at login is not registered"));
      return autostart_->is_enabled();
    });
  }
  Status autostart_enable() override {
    return waited([this]() -> Status {
      if (!autostart_) return std::unexpected(std::string("start at login is not registered"));
      return autostart_->enable();
    });
  }
  Status autostart_disable() override {
    return waited([this]() -> Status {
      if (!autostart_) return std::unexpected(std::string("start at login is not registered"));
      return autostart_->disable();
    });
  }
  Result<std::filesystem::path> downloads_folder() override { return platform::downloads_folder(); }

  void spawn_task(std::function<void()> task) override { pool_.spawn(std::move(task)); }
  void request_exit(int code) override {
    (void)queued([this, code] {
      QCoreApplication::exit(code);
      return Status{};
    });
  }

  // ---- events from Qt ------------------------------------------------------

  void window_event(const std::string& label, WindowEvent::Kind kind, QCloseEvent* close = nullptr) {
    WindowEvent event{.kind = kind};
    if (builder_.window_event) builder_.window_event(*this, label, event);
    if (!close) return;
    if (event.prevent_close) {
      close->ignore();
      return;
    }
    close->accept();
    // The window goes, with its views.
    WindowEvent destroyed{.kind = WindowEvent::Kind::destroyed};
    for (auto it = views_.begin(); it != views_.end();) {
      if (it->second->window == label) {
        if (it->second->view) it->second->view->deleteLater();
        it = views_.erase(it);
      } else {
        ++it;
      }
    }
    if (auto it = windows_.find(label); it != windows_.end()) {
      it->second->deleteLater();
      windows_.erase(it);
    }
    if (builder_.window_event) builder_.window_event(*this, label, destroyed);
  }

  void screen_changed(HostWindow& window) {
    const double ratio = window.devicePixelRatioF();
    if (ratio == window.last_ratio) return;
    window.last_ratio = ratio;
    window_event(window.label(), WindowEvent::Kind::scale_factor_changed);
  }

 protected:
  const StateStore& states() const override { return builder_.states; }

 private:
  bool on_main() const { return QThread::currentThread() == carrier_->thread(); }

  // Runs `op` on the main thread and waits for its answer.
  template <class F>
  auto waited(F op) -> decltype(op()) {
    if (on_main()) return op();
    std::optional<decltype(op())> answer;
    QMetaObject::invokeMethod(
        carrier_, [&] { answer.emplace(op()); }, Qt::BlockingQueuedConnection);
    return std::move(*answer);
  }

  // Runs `op` on the main thread: at once there; from another thread queued
  // behind everything asked before, reporting success.
  template <class F>
  Status queued(F op) {
    if (on_main()) return op();
    QMetaObject::invokeMethod(
        carrier_, [op = std::move(op)]() mutable { (void)op(); }, Qt::QueuedConnection);
    return {};
  }

  static std::string no_window(std::string_view label) {
    return "window " + std::string(label) + " not found";
  }
  static std::string no_view(std::string_view label) {
    return "webview " + std::string(label) + " not found";
  }

  HostWindow* find_window(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.data();
  }
  ViewRecord* find_view(const std::string& label) {
    auto it = views_.find(label);
    return it == views_.end() || !it->second->view ? nullptr : it->second.get();
  }
  ViewRecord* find_view_by_page(const QWebEnginePage* page) {
    for (auto& [label, record] : views_) {
      if (record->page == page) return record.get();
    }
    return nullptr;
  }

  template <class F>
  Status window_op(std::string_view label, F op) {
    return queued([this, label = std::string(label), op = std::move(op)]() -> Status {
      auto* window = find_window(label);
      if (!window) return std::unexpected(no_window(label));
      op(*window);
      return {};
    });
  }
  template <class F>
  Status view_op(std::string_view label, F op) {
    return queued([this, label = std::string(label), op = std::move(op)]() mutable -> Status {
      auto* record = find_view(label);
      if (!record) return std::unexpected(no_view(label));
      op(*record);
      return {};
    });
  }

  Status build_window_now(const WindowSpec& spec) {
    if (windows_.contains(spec.label)) return std::unexpected("window " + spec.label + " already exists");
    auto* window = new HostWindow(*this, spec.label);
    window->setWindowTitle(qstr(spec.title));
    window->setMinimumSize(static_cast<int>(std::lround(spec.min_inner_size.width)),
                           static_cast<int>(std::lround(spec.min_inner_size.height)));
    window->resize(static_cast<int>(std::lround(spec.inner_size.width)),
                   static_cast<int>(std::lround(spec.inner_size.height)));
    if (config_.window_icon) {
      const QImage icon = image_of(*config_.window_icon);
      if (!icon.isNull()) window->setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    }
    // The native window exists from here on, so its screen can be watched
    // while the window is still hidden.
    window->winId();
    window->last_ratio = window->devicePixelRatioF();
    QPointer<HostWindow> guarded(window);
    QObject::connect(window->windowHandle(), &QWindow::screenChanged, window, [this, guarded] {
      if (guarded) screen_changed(*guarded);
    });
    windows_.emplace(spec.label, window);
    if (spec.visible) {
      window->show();
    } else if (!QSystemTrayIcon::isSystemTrayAvailable()) {
      // Not yet: the first web view makes Qt create the native window anew
      // (for the engine's drawing), which would bring it back unminimised.
      window->minimise_when_set_up = true;
    }
    return {};
  }

  // A hidden window comes back through the tray; on a desktop with no
  // notification area there is none, so the window is minimised instead and
  // the user is never left with a program that cannot be seen.
  static void hide_or_minimise(HostWindow& window) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      window.hide();
    } else {
      window.showMinimized();
    }
  }

  QWebEngineProfile* profile() {
    if (profile_) return profile_;
    profile_ = new QWebEngineProfile(qstr(config_.identifier), qApp);
    if (auto base = platform::local_app_data_folder()) {
      const auto folder = *base / config_.identifier;
      profile_->setPersistentStoragePath(qpath(folder));
      profile_->setCachePath(qpath(folder / "cache"));
    }
    // Every address of a scheme the engine does not load itself reaches
    // acceptNavigationRequest, with or without a user action, so that the
    // program decides each; the engine never opens one on its own (see
    // allow_navigation).
    profile_->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
    profile_->installUrlSchemeHandler(QByteArray(k_local_scheme.data(), k_local_scheme.size()),
                                      new LocalSchemeHandler(config_.resolve_local, profile_));
    QObject::connect(profile_, &QWebEngineProfile::downloadRequested, profile_,
                     [this](QWebEngineDownloadRequest* request) { download_requested(request); });
    bridge_relay_script_ = load_bridge_relay_script();
    bridge_page_script_ = qstr(bridge_page_script());
    return profile_;
  }

  static QString load_bridge_relay_script() {
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString text;
    if (library.open(QIODevice::ReadOnly)) text = QString::fromUtf8(library.readAll());
    text += QLatin1Char('\n');
    text += qstr(bridge_relay_script());
    return text;
  }

  Status add_child_webview_now(const std::string& window_label,
                               const std::shared_ptr<const WebviewSpec>& spec, LogicalPosition position,
                               LogicalSize size) {
    auto* window = find_window(window_label);
    if (!window) return std::unexpected(no_window(window_label));
    if (views_.contains(spec->label))
      return std::unexpected("a webview with label " + spec->label + " already exists");

    auto record = std::make_unique<ViewRecord>();
    record->label = spec->label;
    record->window = window_label;
    record->spec = spec;
    auto* view = new QWebEngineView(window);
    const std::string label = spec->label;
    auto* page = new HostPage(profile(), view, [this, label](const QUrl& url, bool main_frame) {
      return allow_navigation(label, url, main_frame);
    });
    view->setPage(page);
    record->view = view;
    record->page = page;

    // The bridge first, so that the view's own script finds it; views whose
    // pages could never be granted a call get none, so their messages never
    // reach the host at all.
    if (!config_.bridge_wanted || config_.bridge_wanted(spec->label, window_label)) install_bridge(*record);
    if (spec->init_script) {
      QWebEngineScript script;
      script.setName(QStringLiteral("init"));
      script.setSourceCode(qstr(*spec->init_script));
      script.setInjectionPoint(QWebEngineScript::DocumentCreation);
      script.setWorldId(QWebEngineScript::MainWorld);
      script.setRunsOnSubFrames(false);
      page->scripts().insert(script);
    }

    QObject::connect(page, &QWebEnginePage::titleChanged, page, [this, label](const QString& title) {
      auto* r = find_view(label);
      if (!r || !r->spec->on_title_changed) return;
      auto keep = r->spec;
      keep->on_title_changed(*this, label, str(title));
    });
    QObject::connect(page, &QWebEnginePage::newWindowRequested, page,
                     [this, label](QWebEngineNewWindowRequest& request) {
                       // Not opening the request in a page leaves it unanswered: nothing opens.
                       auto* r = find_view(label);
                       if (!r || !r->spec->on_new_window) return;
                       auto keep = r->spec;
                       auto parsed = url::parse(str(request.requestedUrl().toString(QUrl::FullyEncoded)));
                       if (parsed) keep->on_new_window(*this, *parsed);
                     });
    if (!spec->host_file_drop) {
      // The page handles drops itself; the engine's own handling of a drop
      // the page leaves alone is a navigation, which the handler decides.
    } else {
      auto* filter = new FileDropFilter(
          [this, window_label] {
            if (find_window(window_label)) window_event(window_label, WindowEvent::Kind::other);
          },
          view);
      view->installEventFilter(filter);
      for (auto* child : view->findChildren<QWidget*>()) child->installEventFilter(filter);
    }

    view->setGeometry(static_cast<int>(std::lround(position.x)), static_cast<int>(std::lround(position.y)),
                      static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
    const QUrl address = std::holds_alternative<LocalPage>(spec->address)
                             ? QUrl(qstr(local_page_address(std::get<LocalPage>(spec->address).path)))
                             : QUrl(qstr(std::get<url::Url>(spec->address).href()));
    views_.emplace(label, std::move(record));
    view->show();
    view->load(address);
    return {};
  }

  // The one place that decides where a view's frames may go. Addresses the
  // engine loads itself (the web's schemes and the local pages) are the
  // view's policy's to judge in the top frame and free in sub-frames. Every
  // other scheme would make the engine hand the address to the system, so
  // the engine is never let through with one: the view's policy sees it (in
  // any frame: a sub-frame gets the rule of its top frame) and opens what it
  // opens through the program's own opener.
  bool allow_navigation(const std::string& label, const QUrl& url, bool main_frame) {
    auto* record = find_view(label);
    const bool loads_itself = engine_loads_itself(str(url.scheme().toLower()));
    if (loads_itself && !main_frame) return true;
    if (!record || !record->spec->on_navigation) return loads_itself;
    auto parsed = url::parse(str(url.toString(QUrl::FullyEncoded)));
    if (!parsed) return false;
    auto keep = record->spec;
    const bool allowed = keep->on_navigation(*this, *parsed);
    return allowed && loads_itself;
  }

  static bool engine_loads_itself(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob" ||
           scheme == "about" || scheme == k_local_page_scheme;
  }

  // ---- the script bridge -----------------------------------------------------

  void install_bridge(ViewRecord& record) {
    const std::string label = record.label;
    auto* page = record.page.data();
    auto* channel = new QWebChannel(page);
    auto* bridge = new BridgeObject(
        BridgeObject::Handlers{
            .invoke = [this, label](
                          const QString& token, int id, const QString& command, const QString& arguments,
                          bool bytes) { bridge_invoke(label, token, id, command, arguments, bytes); },
            .request_token = [this, label] { deliver_token(label); },
        },
        page);
    channel->registerObject(QString::fromLatin1(k_bridge_object_name), bridge);
    // The channel lives in a world of its own: no script of the page, of any
    // frame, can reach it. Only the relay, which bounds every message, talks
    // to it; the page talks to the relay.
    page->setWebChannel(channel, k_bridge_world);
    record.bridge = bridge;

    const auto add_script = [page](const char* name, const QString& source, quint32 world) {
      QWebEngineScript script;
      script.setName(QString::fromLatin1(name));
      script.setSourceCode(source);
      script.setInjectionPoint(QWebEngineScript::DocumentCreation);
      script.setWorldId(world);
      script.setRunsOnSubFrames(false);
      page->scripts().insert(script);
    };
    add_script("bridge-relay", bridge_relay_script_, k_bridge_world);
    add_script("bridge", bridge_page_script_, QWebEngineScript::MainWorld);

    // Every committed navigation hands the document now in the top frame a
    // fresh token, bound to the address it committed with.
    QObject::connect(page, &QWebEnginePage::urlChanged, page,
                     [this, label](const QUrl&) { deliver_token(label); });
  }

  void deliver_token(const std::string& label) {
    auto* record = find_view(label);
    if (!record) return;
    // runJavaScript reaches the document the engine has committed in the top
    // frame now, so a replaced document never learns its successor's token.
    const std::string token =
        record->tokens.issue(str(record->page->url().toString(QUrl::FullyEncoded)), record->generation);
    record->page->runJavaScript(qstr(token_delivery_script(token)), k_bridge_world);
  }

  void bridge_invoke(const std::string& label, const QString& token, int id, const QString& command_text,
                     const QString& arguments, bool bytes) {
    auto* record = find_view(label);
    if (!record) return;
    QPointer<BridgeObject> bridge = record->bridge;
    auto answer = [bridge, token, id](bool ok, const QString& payload) {
      if (bridge) emit bridge->answered(token, id, ok, payload);
    };
    const std::string command = str(command_text);
    const auto verdict = message_verdict(record->tokens, str(token), record->generation);
    if (verdict.kind == MessageVerdict::Kind::stale) {
      // Sent before the latest committed navigation: by a document that is
      // gone, or by this one before it moved within itself. Not judged.
      if (bridge) emit bridge->stale(token, id);
      return;
    }
    const std::string window = record->window;
    const auto allowed = verdict.kind == MessageVerdict::Kind::judge
                             ? config_.check(command, verdict.address, label, window)
                             : std::expected<void, std::string>(
                                   std::unexpected(context::access::not_allowed_message(command)));
    if (!allowed) {
      answer(false, qstr(allowed.error()));
      return;
    }

    nlohmann::json args = nlohmann::json::object();
    if (!bytes) {
      // Bounded before anything of it is converted, copied or parsed.
      if (static_cast<std::size_t>(arguments.size()) > k_max_call_length) {
        answer(false, qstr(k_call_too_large));
        return;
      }
      auto text = prepare_arguments(str(arguments));
      if (!text) {
        answer(false, qstr(text.error()));
        return;
      }
      args = nlohmann::json::parse(*text, nullptr, false);
      if (args.is_discarded()) {
        answer(false, QStringLiteral("invalid JSON arguments"));
        return;
      }
    }

    if (command.starts_with("plugin:")) {
      auto result = answer_plugin_command(command, args, plugin_environment(window));
      if (result) {
        answer(true, json_text(*result));
      } else {
        answer(false, qstr(result.error()));
      }
      return;
    }

    QObject* carrier = carrier_;
    auto sink = [carrier, answer](bool ok, nlohmann::json value_or_message) {
      const QString payload = ok                             ? json_text(value_or_message)
                              : value_or_message.is_string() ? qstr(value_or_message.get<std::string>())
                                                             : json_text(value_or_message);
      // Answers may come from a task's worker thread; the page hears them on
      // the main thread.
      QMetaObject::invokeMethod(
          carrier, [answer, ok, payload] { answer(ok, payload); }, Qt::QueuedConnection);
    };
    Invocation invocation{
        .command = command,
        .arguments = bytes ? nlohmann::json::object() : std::move(args),
        .raw_bytes = bytes,
        .caller_label = label,
        .caller_window = window,
        .responder = std::make_shared<Responder>(std::move(sink)),
    };
    const bool handled = builder_.invoke ? builder_.invoke(*this, invocation) : false;
    if (!handled && invocation.responder)
      invocation.responder->reject(context::access::command_not_found_message(command));
  }

  PluginEnvironment plugin_environment(const std::string& window_label) {
    PluginEnvironment env{
        .product_name = config_.product_name,
        .version = config_.version,
        .identifier = config_.identifier,
        .host_version = qVersion(),
        .notifications_registered = notifications_,
        .caller_window = [this, window_label]() -> std::optional<PluginEnvironment::WindowInfo> {
          auto* window = find_window(window_label);
          if (!window) return std::nullopt;
          const double ratio = window->devicePixelRatioF();
          return PluginEnvironment::WindowInfo{
              .title = str(window->windowTitle()),
              .inner_size = {static_cast<std::uint32_t>(std::lround(window->width() * ratio)),
                             static_cast<std::uint32_t>(std::lround(window->height() * ratio))},
              .scale_factor = ratio,
              .visible = window->isVisible(),
          };
        },
        .show_notification = [this](std::string title, std::string body) { notify_now(title, body); },
    };
    return env;
  }

  // ---- downloads -------------------------------------------------------------

  void download_requested(QWebEngineDownloadRequest* request) {
    auto* record = find_view_by_page(request->page());
    if (!record || !record->spec->on_download) {
      request->cancel();
      return;
    }
    auto spec = record->spec;
    // The engine's own name when the reply gives none is a placeholder, and
    // a name of dots it resolves into the folder above; both are no name.
    const bool named = has_file_name(request->suggestedFileName());
    DownloadEvent event{
        .kind = DownloadEvent::Kind::requested,
        .url = str(request->url().toString(QUrl::FullyEncoded)),
        .destination = path_of(request->downloadDirectory()) /
                       (named ? path_of(request->downloadFileName()) : std::filesystem::path()),
        .final_path = std::nullopt,
        .success = false,
    };
    if (!spec->on_download(*this, event)) {
      request->cancel();
      return;
    }
    // Never over a file that is there already.
    const std::filesystem::path destination = unused_path(event.destination);
    request->setDownloadDirectory(qpath(destination.parent_path()));
    request->setDownloadFileName(qpath(destination.filename()));
    QObject::connect(
        request, &QWebEngineDownloadRequest::stateChanged, request,
        [this, spec, request](QWebEngineDownloadRequest::DownloadState state) {
          if (state != QWebEngineDownloadRequest::DownloadCompleted &&
              state != QWebEngineDownloadRequest::DownloadCancelled &&
              state != QWebEngineDownloadRequest::DownloadInterrupted) {
            return;
          }
          DownloadEvent finished{
              .kind = DownloadEvent::Kind::finished,
              .url = str(request->url().toString(QUrl::FullyEncoded)),
              .destination = {},
              .final_path = path_of(request->downloadDirectory()) / path_of(request->downloadFileName()),
              .success = state == QWebEngineDownloadRequest::DownloadCompleted,
          };
          (void)spec->on_download(*this, finished);
        });
    request->accept();
  }

  // ---- printing --------------------------------------------------------------

  void print_now(ViewRecord& record) {
    QPointer<QWebEngineView> view = record.view;
    auto* printer = new QPrinter(QPrinter::HighResolution);
    auto* dialog = new QPrintDialog(printer, view->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open(), not exec(): the caller and the loop go on while the dialog is up.
    QObject::connect(dialog, &QDialog::finished, view, [view, printer](int result) {
      if (result != QDialog::Accepted || !view) {
        delete printer;
        return;
      }
      QObject::connect(
          view.data(), &QWebEngineView::printFinished, view.data(), [printer](bool) { delete printer; },
          Qt::SingleShotConnection);
      view->print(printer);
    });
    dialog->open();
  }

  // ---- tray ------------------------------------------------------------------

  Status build_tray_icon_now(const std::shared_ptr<const TrayIconSpec>& spec) {
    if (trays_.contains(spec->id)) return std::unexpected("tray icon " + spec->id + " already exists");
    const QImage picture = image_of(spec->icon);
    if (picture.isNull()) return std::unexpected(std::string("the tray picture is empty"));
    auto* icon = new QSystemTrayIcon(QIcon(QPixmap::fromImage(picture)), qApp);
    icon->setToolTip(qstr(spec->tooltip));
    const std::string id = spec->id;
    QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                     [this, id](QSystemTrayIcon::ActivationReason reason) { tray_activated(id, reason); });
    trays_.emplace(id, TrayRecord{.spec = spec, .icon = icon, .menu = nullptr});
    icon->show();
    return {};
  }

  void tray_activated(const std::string& id, QSystemTrayIcon::ActivationReason reason) {
    auto it = trays_.find(id);
    if (it == trays_.end()) return;
    auto spec = it->second.spec;
    TrayIconEvent event;
    switch (reason) {
      case QSystemTrayIcon::Trigger:
        event = {TrayIconEvent::Kind::click, TrayIconEvent::Button::left, TrayIconEvent::ButtonState::up};
        if (spec->menu_on_left_click && it->second.menu) it->second.menu->popup(QCursor::pos());
        break;
      case QSystemTrayIcon::Context:
        event = {TrayIconEvent::Kind::click, TrayIconEvent::Button::right, TrayIconEvent::ButtonState::up};
        break;
      case QSystemTrayIcon::MiddleClick:
        event = {TrayIconEvent::Kind::click, TrayIconEvent::Button::middle, TrayIconEvent::ButtonState::up};
        break;
      case QSystemTrayIcon::DoubleClick:
        event = {TrayIconEvent::Kind::double_click, TrayIconEvent::Button::left,
                 TrayIconEvent::ButtonState::up};
        break;
      default:
        return;
    }
    if (spec->on_icon_event) spec->on_icon_event(*this, event);
  }

  // An icon keeps one menu for its life and a new menu replaces its entries.
  // Not a new QMenu each time: the status-notifier tray exports a menu over
  // D-Bus with one item per entry, and frees an item only when its entry is
  // removed from the menu, never when the menu goes, so each replaced menu
  // would stay behind (about 450 bytes an entry).
  Status set_tray_menu_now(const std::string& id, const Menu& entries) {
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::unexpected("tray icon " + id + " not found");
    QMenu* menu = it->second.menu;
    const bool first = menu == nullptr;
    if (first) menu = new QMenu();
    // Removal takes an entry out of the shown and the exported menu at once;
    // the action itself goes later, as this may run inside its triggered().
    for (QAction* old : menu->actions()) {
      menu->removeAction(old);
      old->deleteLater();
    }
    for (const auto& entry : entries) {
      if (entry.kind == MenuEntry::Kind::separator) {
        menu->addSeparator();
        continue;
      }
      // Labels are shown as given: "&" is not a mnemonic marker here.
      QString text = qstr(entry.label);
      text.replace(QLatin1Char('&'), QStringLiteral("&&"));
      auto* action = menu->addAction(text);
      action->setEnabled(entry.enabled);
      if (entry.kind == MenuEntry::Kind::check_item) {
        action->setCheckable(true);
        action->setChecked(entry.checked);
      }
      QObject::connect(action, &QAction::triggered, menu, [this, id, item = entry.id] {
        auto found = trays_.find(id);
        if (found == trays_.end() || !found->second.spec->on_menu_event) return;
        auto spec = found->second.spec;
        spec->on_menu_event(*this, item);
      });
    }
    if (first) {
      it->second.icon->setContextMenu(menu);
      it->second.menu = menu;
    }
    return {};
  }

  // ---- notifications ---------------------------------------------------------

  void notify_now(const std::string& title, const std::string& body) {
    // The notifier never waits for the bus, and escapes the body only for a
    // service that reads markup.
    if (notifier_) notifier_->show(title, body);
  }

  AppBuilder builder_;
  HostConfig config_;
  std::shared_ptr<const context::AppContext> context_;
  std::vector<std::string> command_line_;
  TaskPool pool_;
  QObject* carrier_ = nullptr;
  std::shared_ptr<HandOverGate> hand_over_ = std::make_shared<HandOverGate>();
  std::unique_ptr<platform::SingleInstanceGuard> guard_;
  std::unique_ptr<platform::Autostart> autostart_;
  std::unique_ptr<platform::Notifier> notifier_;
  bool notifications_ = false;
  bool opener_ = false;
  QWebEngineProfile* profile_ = nullptr;
  QString bridge_relay_script_;
  QString bridge_page_script_;
  std::map<std::string, QPointer<HostWindow>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<ViewRecord>, std::less<>> views_;
  std::map<std::string, TrayRecord, std::less<>> trays_;
};

void HostWindow::closeEvent(QCloseEvent* event) {
  app_.window_event(label_, WindowEvent::Kind::close_requested, event);
}
void HostWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  app_.window_event(label_, WindowEvent::Kind::resized);
}
void HostWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  app_.window_event(label_, WindowEvent::Kind::moved);
}
void HostWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) {
    app_.window_event(label_, isActiveWindow() ? WindowEvent::Kind::focused : WindowEvent::Kind::other);
  }
}

bool FileDropFilter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded: {
      // The engine adds its render widget later; it needs the filter too.
      auto* child = static_cast<QChildEvent*>(event)->child();
      if (child->isWidgetType()) child->installEventFilter(this);
      return false;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      auto* drag = static_cast<QDropEvent*>(event);
      if (!drag->mimeData() || !drag->mimeData()->hasUrls()) return false;
      drag->acceptProposedAction();
      if (event->type() == QEvent::Drop && dropped_) dropped_();
      return true;
    }
    default:
      (void)watched;
      return false;
  }
}

QtApp& qt_app(App& app) { return static_cast<QtApp&>(app); }

}  // namespace

Result<std::unique_ptr<App>> build_qt_application(AppBuilder builder, HostConfig config,
                                                  std::shared_ptr<const context::AppContext> context,
                                                  int argc, char** argv) {
  // The local scheme must be known before the application object exists.
  QWebEngineUrlScheme scheme(QByteArray(k_local_scheme.data(), k_local_scheme.size()));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);

  // The engine refuses to run its sandbox as root.
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  // Read before the application object takes its own arguments out of argv.
  std::vector<std::string> command_line(argv, argv + argc);
  const platform::SecondLaunch launch = platform::current_launch(argc, argv);

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Qt and the engine read their own options from the command line
  // (-platform, -stylesheet, --webEngineArgs --remote-debugging-port=...):
  // the user's command line must never reach them. They get the program's
  // path only; engine switches for tests come through the environment.
  static char* qt_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  static int qt_argc = argc > 0 ? 1 : 0;
  auto* application = new QApplication(qt_argc, qt_argv);
  // Closing the last window hides the program into the tray; only an exit
  // request ends it.
  application->setQuitOnLastWindowClosed(false);

  auto app = std::make_unique<QtApp>(std::move(builder), std::move(config), std::move(context),
                                     std::move(command_line));
  if (auto started = app->start_facilities(launch); !started) return std::unexpected(started.error());
  return std::unique_ptr<App>(std::move(app));
}

Status run_setup_hook(App& app) { return qt_app(app).run_setup(); }

void shut_down(App& app) { qt_app(app).tear_down(); }

QWidget* window_widget(App& app, std::string_view label) {
  return qt_app(app).window_widget(std::string(label));
}
QWebEngineView* webview_widget(App& app, std::string_view label) {
  return qt_app(app).webview_widget(std::string(label));
}

void run_qt_event_loop(std::unique_ptr<App> app) {
  QtApp& qt = qt_app(*app);
  QTimer::singleShot(0, qApp, [&qt] {
    if (auto status = qt.run_setup(); !status)
      process::fail_process("Failed to setup app: " + status.error());
  });
  const int code = QApplication::exec();
  qt.tear_down();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace mirelkin::host::qt
