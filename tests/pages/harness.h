#pragma once

// A small world for running the program's pages in the real engine: a loopback
// HTTP server whose answers the test sets, a local scheme serving dist/, a page
// that records its navigation requests, and a stub of the program's script
// bridge that records every invocation.

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlSchemeHandler>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace pages {

// Scheme and host of the program's local pages.
inline constexpr char k_local_scheme[] = "mirelkin";
inline constexpr char k_local_origin[] = "mirelkin://app.localhost";

// Registers the local scheme; must run before the application object exists.
void register_local_scheme();

// Runs the event loop until `cond` holds or `timeout_ms` passes; gives whether it held.
bool wait_until(const std::function<bool()>& cond, int timeout_ms = 10000);

// Runs the event loop for `ms` milliseconds (lets pending page work finish).
void settle(int ms = 400);

struct HttpReply {
  int status = 200;
  QByteArray type = "application/json";
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;
};

struct HttpRequest {
  QString target;  // path and query, as sent
  QByteArray cookie;
};

// One-connection-at-a-time HTTP/1.1 server on 127.0.0.1, answering GET from a
// table of paths (query ignored); unknown paths get 404. Main thread only.
class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  quint16 port() const;
  QString host() const;  // "127.0.0.1:PORT"
  QString url(const QString& target) const;
  void route(const QString& path, HttpReply reply);
  const std::vector<HttpRequest>& requests() const { return requests_; }
  // Requests whose path (without query) is `path`.
  std::vector<HttpRequest> requests_to(const QString& path) const;
  // How many requests have been answered in full.
  int answered() const { return answered_; }
  // From now on requests are recorded but left unanswered, as by a hung server.
  void hold();
  // Answers the held requests whose connection is still open, from the table as
  // it is now, and stops holding; gives how many were answered.
  int release();

 private:
  void answer(QTcpSocket* socket, const HttpRequest& request);

  QTcpServer server_;
  std::map<QString, HttpReply> routes_;
  std::vector<HttpRequest> requests_;
  int answered_ = 0;
  bool holding_ = false;
  std::vector<std::pair<QPointer<QTcpSocket>, HttpRequest>> held_;
};

// Serves files of dist/ for the local scheme and remembers the paths asked for.
class DistHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
  QList<QString> paths;
};

// A page that records its navigation requests and lets through only those
// `allow` accepts (all by default), so that a test can watch where a page
// wants to go while it stays where it is.
class RecordingPage : public QWebEnginePage {
 public:
  RecordingPage(QWebEngineProfile* profile);
  struct Navigation {
    QUrl url;
    bool main_frame;
  };
  std::vector<Navigation> navigations;
  std::function<bool(const QUrl&)> allow = [](const QUrl&) { return true; };
  int new_window_requests = 0;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
};

struct StubOptions {
  bool with_bridge = true;
  // Timers are recorded in `window.__timers` until cleared; with `manual_timers`
  // they are not armed, and the test runs their callbacks itself.
  bool manual_timers = false;
};

// The stub bridge and timer recorder, as a script for every frame's document creation.
QString stub_script(const StubOptions& options);

// A fresh in-memory profile and a page in it, with the stub injected first.
class PageWorld {
 public:
  explicit PageWorld(const StubOptions& options = {});
  ~PageWorld();

  // Adds a script run at document creation in every frame, after the stub.
  void add_script(const QString& name, const QString& source);
  // Loads `url`; gives whether it loaded.
  bool load(const QUrl& url);
  // Evaluates `code` in the page's main world and gives its result.
  QVariant js(const QString& code);
  // Evaluates `code`, which must give a JSON-serialisable value, and gives its JSON text.
  QString json(const QString& code);
  // The invocations recorded by the stub bridge, as JSON: [{"cmd":..,"args":..},..].
  QString calls();
  int call_count();
  void clear_calls();

  QWebEngineProfile& profile() { return *profile_; }
  RecordingPage& page() { return *page_; }
  DistHandler& dist() { return *dist_; }

 private:
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<DistHandler> dist_;
  std::unique_ptr<RecordingPage> page_;
};

}  // namespace pages
