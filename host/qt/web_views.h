#pragma once

// The child web views, by label in any window, and the one engine profile
// they share: where a view's frames may go, titles, new windows, dropped
// files. Main thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "host/app.h"
#include "host/bridge.h"
#include "host/qt/bridge_object.h"
#include "host/qt/qt_app.h"

class QWebEngineNewWindowRequest;
class QWebEngineProfile;

namespace mirelkin::host::qt {

class BridgeTransport;
class Windows;

// A view's page: asks `navigation` (the address, and whether it is for the
// top frame) before every navigation of any of its frames, and never opens
// a window of its own.
class HostPage : public QWebEnginePage {
 public:
  HostPage(QWebEngineProfile* profile, QObject* parent, std::function<bool(const QUrl&, bool)> navigation)
      : QWebEnginePage(profile, parent), navigation_(std::move(navigation)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) override {
    return navigation_ ? navigation_(url, is_main_frame) : false;
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

 private:
  std::function<bool(const QUrl&, bool)> navigation_;
};

// What the backend keeps of one view.
struct ViewRecord {
  std::string label;
  std::string window;
  std::shared_ptr<const WebviewSpec> spec;
  QPointer<QWebEngineView> view;
  QPointer<HostPage> page;
  QPointer<BridgeObject> bridge;  // null for a view with no bridge
  DocumentTokens tokens;
  // Committed navigations of the top frame: every token is issued with the
  // current one, and a message whose token is of an older one is not judged.
  std::uint64_t generation = 0;
  // A local page not loaded yet: it waits for the first page from outside.
  std::optional<QUrl> deferred;
  // Whether the view's current document has finished loading, and the
  // scripts given to it before that, run once it has.
  bool loaded = false;
  std::deque<QString> held;
  // When the user last pressed a mouse button or a key in the view, while
  // that action has not yet let anything through (see take_user_action).
  std::optional<std::chrono::steady_clock::time_point> user_action;
  // The top frame's last address that was not an about: one: where the view
  // goes back to from an about: document that its policy refuses.
  QUrl last_top;
};

// The text of the error for a label no view has.
std::string no_view(std::string_view label);

// Adds a script that runs in the page's top frame only, in `world`, at
// document creation or at another point of the document's load.
void add_top_frame_script(QWebEnginePage& page, const QString& name, const QString& source, quint32 world,
                          QWebEngineScript::InjectionPoint at = QWebEngineScript::DocumentCreation);

// Whether the engine loads addresses of `scheme` (lower case) itself; every
// other scheme it would hand to the system.
bool engine_loads_itself(std::string_view scheme);

class Views {
 public:
  // Takes the label of a window when files were dropped on one of its views
  // whose host handles drops.
  using DropSink = std::function<void(const std::string& window)>;

  // `app` is given to the views' handlers; everything given outlives this.
  Views(App& app, const HostConfig& config, Windows& windows, BridgeTransport& bridge, DropSink dropped)
      : app_(app), config_(config), windows_(windows), bridge_(bridge), dropped_(std::move(dropped)) {}

  // Makes a view in the window `window` at the given bounds and loads its
  // address; refused when there is no such window or the label is in use.
  Status add(const std::string& window, const std::shared_ptr<const WebviewSpec>& spec,
             LogicalPosition position, LogicalSize size);
  // Whether a view has `label`.
  bool contains(std::string_view label) const { return views_.contains(label); }
  // The view with `label` whose widget is still there, or null.
  ViewRecord* find(std::string_view label);
  // Labels of the views of `window`, hidden ones included.
  std::vector<std::string> labels_in(std::string_view window) const;

  // Runs `then` once the first page from outside has loaded (at once when it
  // has), or at the latest k_local_page_wait_ms from now: for what the user
  // does not wait for at start. Main thread.
  void after_first_outside_page(std::function<void()> then);

  // Runs `script` in the view's current document, or, while that document
  // is still loading, as soon as it has loaded (in the order given; only the
  // newest few hundred are kept): a script for a page that is not ready yet
  // is not lost.
  Status eval(std::string_view label, const QString& script);

  // Runs `op` on the view with `label`, or gives the error that there is none.
  template <class F>
  Status with(std::string_view label, F&& op) {
    auto* record = find(label);
    if (!record) return std::unexpected(no_view(label));
    op(*record);
    return {};
  }

  // Forgets the view and deletes it once control is back in the event loop
  // (it may be closed from inside one of its own handlers).
  Status close(std::string_view label);
  // The same for every view of `window`.
  void close_all_in(std::string_view window);
  // Deletes every view at once, then, separately, the profile: every page
  // must be gone before the profile goes (teardown).
  void delete_all();
  void delete_profile();

 private:
  QWebEngineProfile* profile();
  std::shared_ptr<const WebviewSpec> spec_of(std::string_view label);
  ViewRecord* record_of_page(const QWebEnginePage* page);
  // Whether the user acted in the view shortly before (k_user_action_lasts)
  // with an action that has let nothing through yet; the action is used up.
  bool take_user_action(ViewRecord* record);
  bool allow_navigation(const std::string& label, const QUrl& url, bool main_frame);
  void new_window(const std::string& label, QWebEngineNewWindowRequest& request);
  void top_frame_changed(const std::string& label, const QUrl& url);
  void load_finished(const std::string& label, bool local);
  void wait_at_most();
  void first_outside_page_loaded();

  App& app_;
  const HostConfig& config_;
  Windows& windows_;
  BridgeTransport& bridge_;
  DropSink dropped_;
  QWebEngineProfile* profile_ = nullptr;
  std::map<std::string, std::unique_ptr<ViewRecord>, std::less<>> views_;
  // Local pages load once the first page from outside has loaded, or at the
  // latest this long after the first of them was made.
  static constexpr int k_local_page_wait_ms = 1500;
  // How long a user's action counts for what follows it: as long as the
  // engine's own activation of a frame lasts, so that the address a click
  // opens (whose request leaves at once) or the file it downloads (whose
  // reply may take a moment) still finds it.
  static constexpr std::chrono::milliseconds k_user_action_lasts{5000};
  bool outside_page_loaded_ = false;
  bool waiting_ = false;
  std::vector<std::function<void()>> after_first_;
  QObject timers_;  // the context of the waits' timers
};

}  // namespace mirelkin::host::qt
