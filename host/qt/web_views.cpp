#include "host/qt/web_views.h"

#include <QApplication>
#include <QChildEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "host/local_pages.h"
#include "host/qt/bridge_transport.h"
#include "host/qt/convert.h"
#include "host/qt/engine_downloads.h"
#include "host/qt/host_window.h"
#include "host/qt/local_scheme.h"
#include "platform/folders.h"

namespace mirelkin::host::qt {

namespace {

// Swallows file drags on a view whose host handles drops itself, so the
// page never navigates to a dropped file; `dropped` hears of each drop.
class FileDropFilter : public QObject {
 public:
  FileDropFilter(std::function<void()> dropped, QObject* parent)
      : QObject(parent), dropped_(std::move(dropped)) {}

  bool eventFilter(QObject*, QEvent* event) override {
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
        return false;
    }
  }

 private:
  std::function<void()> dropped_;
};

// Hears the user's own actions in a view: the presses that the engine
// counts as activating a page (a mouse button, a key other than Escape or a
// modifier, the end of a touch), as the window system delivers them to the
// view's widgets, and the view being hidden, after which nothing the user
// did there counts any more. Scripts, the engine's own events and input
// sent over the engine's debugging protocol never reach the widgets.
class UserActionFilter : public QObject {
 public:
  UserActionFilter(std::function<void()> acted, std::function<void()> hidden, QWidget* view)
      : QObject(view), view_(view), acted_(std::move(acted)), hidden_(std::move(hidden)) {}

  bool eventFilter(QObject* target, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ChildAdded: {
        // The engine adds its render widget later; it needs the filter too.
        auto* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) child->installEventFilter(this);
        break;
      }
      case QEvent::MouseButtonPress:
      case QEvent::TouchEnd:
        acted_();
        break;
      case QEvent::KeyPress:
        if (activates(*static_cast<QKeyEvent*>(event))) acted_();
        break;
      case QEvent::Hide:
        if (target == view_) hidden_();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  static bool activates(const QKeyEvent& key) {
    if (key.isAutoRepeat()) return false;
    switch (key.key()) {
      case Qt::Key_Escape:
      case Qt::Key_Shift:
      case Qt::Key_Control:
      case Qt::Key_Alt:
      case Qt::Key_AltGr:
      case Qt::Key_Meta:
      case Qt::Key_Super_L:
      case Qt::Key_Super_R:
      case Qt::Key_CapsLock:
      case Qt::Key_NumLock:
        return false;
      default:
        return true;
    }
  }

  QWidget* view_;
  std::function<void()> acted_;
  std::function<void()> hidden_;
};

}  // namespace

std::string no_view(std::string_view label) { return "webview " + std::string(label) + " not found"; }

void add_top_frame_script(QWebEnginePage& page, const QString& name, const QString& source, quint32 world,
                          QWebEngineScript::InjectionPoint at) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(at);
  script.setWorldId(world);
  script.setRunsOnSubFrames(false);
  page.scripts().insert(script);
}

bool engine_loads_itself(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob" || scheme == "about" ||
         scheme == k_local_page_scheme;
}

Status Views::add(const std::string& window_label, const std::shared_ptr<const WebviewSpec>& spec,
                  LogicalPosition position, LogicalSize size) {
  auto* window = windows_.find(window_label);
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
  if (!config_.bridge_wanted || config_.bridge_wanted(spec->label, window_label)) bridge_.install(*record);
  if (spec->init_script) {
    add_top_frame_script(*page, QStringLiteral("init"), qstr(*spec->init_script),
                         QWebEngineScript::MainWorld);
  }

  QObject::connect(page, &QWebEnginePage::titleChanged, page, [this, label](const QString& title) {
    auto keep = spec_of(label);
    if (keep && keep->on_title_changed) keep->on_title_changed(app_, label, str(title));
  });
  QObject::connect(page, &QWebEnginePage::urlChanged, page,
                   [this, label](const QUrl& url) { top_frame_changed(label, url); });
  QObject::connect(page, &QWebEnginePage::newWindowRequested, page,
                   [this, label](QWebEngineNewWindowRequest& request) { new_window(label, request); });
  // The engine itself then lets an address for the system go on only when
  // the frame that asks has the user's activation, and allow_navigation
  // wants an action of the user's own in the view as well. A view whose top
  // frame needs none keeps the profile's rule (every such address reaches
  // allow_navigation), and its sub-frames rely on the second test alone.
  if (spec->user_action_for_system_schemes == UserActionNeeded::in_every_frame)
    page->settings()->setUnknownUrlSchemePolicy(
        QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
  {
    auto* filter = new UserActionFilter(
        [this, label] {
          if (auto* r = find(label)) r->user_action = std::chrono::steady_clock::now();
        },
        [this, label] {
          if (auto* r = find(label)) r->user_action.reset();
        },
        view);
    view->installEventFilter(filter);
    for (auto* child : view->findChildren<QWidget*>()) child->installEventFilter(filter);
  }
  // A view whose page handles drops itself gets no filter: the engine's own
  // handling of a drop the page leaves alone is a navigation, which the
  // view's policy decides.
  if (spec->host_file_drop) {
    auto* filter = new FileDropFilter([this, window_label] { dropped_(window_label); }, view);
    view->installEventFilter(filter);
    for (auto* child : view->findChildren<QWidget*>()) child->installEventFilter(filter);
  }

  const bool local = std::holds_alternative<LocalPage>(spec->address);
  QObject::connect(page, &QWebEnginePage::loadStarted, page, [this, label] {
    if (auto* r = find(label)) r->loaded = false;
  });
  QObject::connect(page, &QWebEnginePage::loadFinished, page,
                   [this, label, local](bool) { load_finished(label, local); });

  view->setGeometry(rect_of(position, size));
  const QUrl address = local ? QUrl(qstr(local_page_address(std::get<LocalPage>(spec->address).path)))
                             : QUrl(qstr(std::get<url::Url>(spec->address).href()));
  // The program's own pages (the rail) are not what the user waits for: they
  // start loading once the first page from outside has loaded, so that its
  // request goes out first. What they are sent meanwhile waits for them.
  const bool defer = local && !outside_page_loaded_;
  if (defer) record->deferred = address;
  views_.emplace(label, std::move(record));
  view->show();
  if (defer) {
    wait_at_most();
  } else {
    view->load(address);
  }
  return {};
}

void Views::after_first_outside_page(std::function<void()> then) {
  if (outside_page_loaded_) {
    then();
    return;
  }
  after_first_.push_back(std::move(then));
  wait_at_most();
}

void Views::wait_at_most() {
  if (waiting_) return;
  waiting_ = true;
  QTimer::singleShot(k_local_page_wait_ms, &timers_, [this] { first_outside_page_loaded(); });
}

Status Views::eval(std::string_view label, const QString& script) {
  return with(label, [&script](ViewRecord& r) {
    if (r.loaded) {
      r.page->runJavaScript(script);
      return;
    }
    constexpr std::size_t k_held_most = 256;
    if (r.held.size() == k_held_most) r.held.pop_front();
    r.held.push_back(script);
  });
}

void Views::load_finished(const std::string& label, bool local) {
  if (auto* r = find(label)) {
    r->loaded = true;
    while (!r->held.empty()) {
      const QString script = std::move(r->held.front());
      r->held.pop_front();
      r->page->runJavaScript(script);
    }
  }
  if (!local) first_outside_page_loaded();
}

void Views::first_outside_page_loaded() {
  if (outside_page_loaded_) return;
  outside_page_loaded_ = true;
  for (auto& [label, record] : views_) {
    if (!record->deferred || !record->view) continue;
    record->view->load(*record->deferred);
    record->deferred.reset();
  }
  auto then = std::move(after_first_);
  after_first_.clear();
  for (auto& f : then) f();
}

ViewRecord* Views::find(std::string_view label) {
  auto it = views_.find(label);
  return it == views_.end() || !it->second->view ? nullptr : it->second.get();
}

std::vector<std::string> Views::labels_in(std::string_view window) const {
  std::vector<std::string> labels;
  for (const auto& [label, record] : views_) {
    if (record->window == window) labels.push_back(label);
  }
  return labels;
}

Status Views::close(std::string_view label) {
  auto it = views_.find(label);
  if (it == views_.end()) return std::unexpected(no_view(label));
  if (it->second->view) it->second->view->deleteLater();
  views_.erase(it);
  return {};
}

void Views::close_all_in(std::string_view window) {
  for (auto it = views_.begin(); it != views_.end();) {
    if (it->second->window == window) {
      if (it->second->view) it->second->view->deleteLater();
      it = views_.erase(it);
    } else {
      ++it;
    }
  }
}

void Views::delete_all() {
  for (auto& [label, record] : views_) delete record->view;
  views_.clear();
}

void Views::delete_profile() {
  delete profile_;
  profile_ = nullptr;
}

// Made with the first view; every view shares it.
QWebEngineProfile* Views::profile() {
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
  // allow_navigation). Views that want the user's action in every frame ask
  // the engine for the frame's activation first (see add).
  profile_->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
  profile_->installUrlSchemeHandler(local_scheme_name(),
                                    new LocalSchemeHandler(config_.resolve_local, profile_));
  QObject::connect(profile_, &QWebEngineProfile::downloadRequested, profile_,
                   [this](QWebEngineDownloadRequest* request) {
                     auto* record = record_of_page(request->page());
                     auto spec = record ? record->spec : nullptr;
                     // Only a download that goes on uses up the user's action.
                     const bool acted = spec && spec->on_download && take_user_action(record);
                     handle_download(app_, std::move(spec), request, acted);
                   });
  return profile_;
}

// The spec stays alive while its handler runs, even if the handler closes
// the view.
std::shared_ptr<const WebviewSpec> Views::spec_of(std::string_view label) {
  auto* record = find(label);
  return record ? record->spec : nullptr;
}

ViewRecord* Views::record_of_page(const QWebEnginePage* page) {
  for (auto& [label, record] : views_) {
    if (record->page == page && record->view) return record.get();
  }
  return nullptr;
}

bool Views::take_user_action(ViewRecord* record) {
  if (!record || !record->user_action) return false;
  const auto at = *record->user_action;
  record->user_action.reset();
  return std::chrono::steady_clock::now() - at <= k_user_action_lasts;
}

// The one place that decides where a view's frames may go. Addresses the
// engine loads itself (the web's schemes and the local pages) are the view's
// policy's to judge in the top frame and free in sub-frames. Every other
// scheme would make the engine hand the address to the system, so the
// engine is never let through with one: the view's policy sees it (in any
// frame: a sub-frame gets the rule of its top frame) and opens what it opens
// through the program's own opener, and in the frames that the view says
// only on the user's own action, each action once. Such an address uses up
// the user's action in any case.
bool Views::allow_navigation(const std::string& label, const QUrl& url, bool main_frame) {
  auto spec = spec_of(label);
  const bool loads_itself = engine_loads_itself(str(url.scheme().toLower()));
  if (loads_itself && !main_frame) return true;
  if (!spec || !spec->on_navigation) return loads_itself;
  if (!loads_itself) {
    const bool acted = take_user_action(find(label));
    const UserActionNeeded needed = spec->user_action_for_system_schemes;
    const bool needs = needed == UserActionNeeded::in_every_frame ||
                       (needed == UserActionNeeded::in_sub_frames && !main_frame);
    if (needs && !acted) return false;
  }
  auto parsed = url::parse(str(url.toString(QUrl::FullyEncoded)));
  if (!parsed) return false;
  const bool allowed = spec->on_navigation(app_, *parsed);
  return allowed && loads_itself;
}

// The engine commits about: documents in the top frame (about:blank, and
// about:blank#blocked in place of an address it blocks) without asking
// acceptNavigationRequest, so the view's policy judges them once they are
// there: from one it refuses the view goes back at once to the last other
// address of its top frame. The view's first document, before any other,
// is the engine's own and stays.
void Views::top_frame_changed(const std::string& label, const QUrl& url) {
  auto* record = find(label);
  if (!record) return;
  if (url.scheme().toLower() != QLatin1String("about")) {
    record->last_top = url;
    return;
  }
  if (!record->spec->on_navigation || record->last_top.isEmpty()) return;
  auto parsed = url::parse(str(url.toString(QUrl::FullyEncoded)));
  if (parsed && record->spec->on_navigation(app_, *parsed)) return;
  // Not from inside the engine's report of the change.
  QTimer::singleShot(0, record->page, [this, label, url] {
    auto* r = find(label);
    if (!r || r->page->url() != url) return;
    // To that entry itself: going back skips an entry that a page left
    // without the user's action, as this one may have been.
    auto* history = r->page->history();
    if (history->canGoBack() && history->backItem().url() == r->last_top) {
      history->goToItem(history->backItem());
    } else {
      r->view->load(r->last_top);
    }
  });
}

// Not opening the request in a page leaves it unanswered: nothing opens. A
// view that wants the user's action in every frame hands what its pages ask
// for in a new window to the system, web addresses too, so every request
// needs the user's action, as in allow_navigation: the engine's word that
// the frame had the user's activation, and an action of the user's own in
// the view. Otherwise a page could open the browser over and over by itself.
void Views::new_window(const std::string& label, QWebEngineNewWindowRequest& request) {
  auto keep = spec_of(label);
  if (!keep || !keep->on_new_window) return;
  if (keep->user_action_for_system_schemes == UserActionNeeded::in_every_frame &&
      !(request.isUserInitiated() && take_user_action(find(label))))
    return;
  auto parsed = url::parse(str(request.requestedUrl().toString(QUrl::FullyEncoded)));
  if (parsed) keep->on_new_window(app_, *parsed);
}

}  // namespace mirelkin::host::qt
