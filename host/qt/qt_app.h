#pragma once

// The Qt WebEngine backend of the host: the App that the shell calls, its
// windows, child web views, script bridge, local-page service, tray and
// facilities. Built by build_qt_application.
//
// How the backend works:
//
// Threads. Which operation waits, which is queued and which runs on the
// caller's thread, and what each gives at the end, is the contract at the
// top of host/app.h. Every Qt object lives on the main thread. One QObject,
// the carrier (carrier.h), is the target of everything other threads ask
// for: the waiting operations are posted to it with a wait for their
// answer, the queued ones without. Both go through the main thread's one
// posted-event queue, so the operations of one thread run in the order they
// were asked for. The main thread itself never waits for a worker; a task's
// answers to a page are posted back the same way.
//
// The end (end_process in qt_app.cpp, for every way out): the guard stops
// listening, the task pool stops, the carrier closes (which wakes every
// waiting worker with the ending answer and drops what is queued); only
// then do the pages, the profile and the application object go. A signal
// that asked for the end ends the process by that signal afterwards.
//
// Where things are. qt_app.cpp is the App itself, in start-up order, and
// forwards each operation to the part that owns it: facilities.h (single
// instance and its hand-over, notifications, opener, start at login),
// host_window.h, web_views.h (the views, their navigation decisions and the shared
// engine profile), bridge_transport.h, engine_downloads.h (downloads and printing),
// trays.h and local_scheme.h (the embedded pages). Windows and views are found
// by label every time.
//
// Bridge. Each page has its own channel with one object, in a world of its own
// that only the bridge's relay script shares (it goes in once the document has
// loaded); the page's own script talks to the relay. Before a document may
// call, the host hands its relay a random token by evaluating a script in the
// document the engine has committed in the top frame at that moment: when the
// relay asks, and after a navigation within a loaded document. Each token is
// bound to the page's address at that moment, and a message is judged by its
// token's address, never by the view's address when the message arrives, so
// what a replaced document sent late is never judged by its successor's
// address. Tokens also carry the view's navigation generation, which every
// committed navigation raises: a message with a token of an older generation
// comes back unjudged as stale, and the relay asks for a new token and sends
// it again.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"
#include "host/bridge.h"

class QWidget;
class QWebEngineView;

namespace mirelkin::host::qt {

// One file of the local origin: its content type and bytes.
struct LocalFile {
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// What the backend reads of the application context.
struct HostConfig {
  std::string identifier;    // guard, web data folder, notification app id
  std::string product_name;  // notification app name and untitled notifications
  std::string package_name;  // the start-at-login entry
  std::string version;
  std::optional<Picture> window_icon;  // given to every window
  // Takes what follows the local origin in a request address; gives the file
  // that answers it or nothing. Any thread.
  std::function<std::optional<LocalFile>(std::string_view path_and_query)> resolve_local;
  // The access check every bridge invocation passes first. Main thread.
  AccessCheck check;
  // Whether pages of a view (label, window label) could ever be granted a
  // call; views for which it is false get no bridge. Unset: every view gets
  // one. Main thread.
  std::function<bool(std::string_view view, std::string_view window)> bridge_wanted;
};

// Everything build_application does, with the context already read into a
// HostConfig: takes the single-instance guard when that facility was
// registered first (a second launch hands over and ends the process here
// with status 0, before anything below is made), registers the local
// scheme, makes the application object (see build_application for a
// display or window system that cannot be reached), starts the facilities
// in registration order (where the single instance comes later, a second
// launch ends there). `context` is kept for
// App::app_context and may be null only where nothing reads it. Main
// thread, once per process.
Result<std::unique_ptr<App>> build_qt_application(AppBuilder builder, HostConfig config,
                                                  std::shared_ptr<const context::AppContext> context,
                                                  int argc, char** argv);

// Runs the loop of an App made by build_qt_application: calls the setup hook
// once when the loop starts; ends the process. Main thread.
[[noreturn]] void run_qt_event_loop(std::unique_ptr<App> app);

// For tests that drive the loop themselves: calls the setup hook (an error
// is returned, not fatal) and tears the engine down on request. Main thread.
Status run_setup_hook(App& app);
void shut_down(App& app);

// The Qt widgets behind a window or a web view label, or null; for tests
// that read geometry or run scripts with a result. Main thread.
QWidget* window_widget(App& app, std::string_view label);
QWebEngineView* webview_widget(App& app, std::string_view label);

}  // namespace mirelkin::host::qt
