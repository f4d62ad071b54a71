/*
 * Sets up what the page tests need to run the program's pages in the real web engine. It registers
 * the local scheme, waits by spinning nested event loops, and runs a loopback HTTP server that
 * parses raw socket data and answers from a route table or parks connections while holding. It
 * also has a scheme handler that serves files from the dist directory, a page that logs
 * navigations, and a script that stubs the bridge and timers. PageWorld installs the handler
 * before it creates the page and injects the stub first, so later add_script calls run after it.
 * load and js block on wait_until until an engine callback sets a shared flag.
 */
#include "tests/pages/harness.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <gtest/gtest.h>

namespace pages {

// Syntax Host lets URLs such as k_local_origin parse with a host part; the flags mark the scheme
// secure and allow CORS requests for it.
void register_local_scheme() {
  QWebEngineUrlScheme scheme(k_local_scheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

// Checks cond before the clock, so a condition that already holds returns true even with timeout
// 0; each failed check waits about 10 ms in a nested loop, so signals and engine callbacks keep
// being delivered while waiting.
bool wait_until(const std::function<bool()>& cond, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!cond()) {
    if (clock.elapsed() > timeout_ms) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

void settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

namespace {

// Unknown codes get a generic phrase, so 302 produces the status line "HTTP/1.1 302 Status".
QByteArray reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

// Port 0 lets the system choose a free port, which port() reports; a listen failure is recorded as
// a test failure so construction still completes.
HttpServer::HttpServer() {
  if (!server_.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
    ADD_FAILURE() << "test server cannot listen: " << server_.errorString().toStdString();
  }
  QObject::connect(&server_, &QTcpServer::newConnection, [this] {
    // Drains every pending connection; each one gets its own buffer, kept alive by the shared_ptr
    // captured in its readyRead lambda.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      // The socket deletes itself once disconnected, which clears the QPointer kept for it in
      // held_.
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // Data accumulates across readyRead calls until the blank line that ends the headers;
        // clear() then drops anything after it, so request bodies are never kept.
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        // Splitting on '\n' leaves '\r' on each line; trimmed() removes it, so "GET /a?b=1
        // HTTP/1.1" gives the target "/a?b=1".
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        buffer->clear();
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        HttpRequest request;
        request.target = QString::fromUtf8(first.value(1));
        for (const QByteArray& line : lines) {
          // The header name is matched case-insensitively and mid(7) skips "cookie:"; if there are
          // several Cookie lines, the last one wins.
          if (line.toLower().startsWith("cookie:")) request.cookie = line.mid(7).trimmed();
        }
        // Every request is recorded, whether it is answered now or held.
        requests_.push_back(request);
        if (holding_) {
          held_.push_back({socket, request});
        } else {
          answer(socket, request);
        }
      });
    }
  });
}

void HttpServer::answer(QTcpSocket* socket, const HttpRequest& request) {
  // Routes are keyed by the path before '?', so "/favicon.ico?x" uses the "/favicon.ico" entry; a
  // path with no route gets a 404 with the body "not found".
  const QString path = request.target.section('?', 0, 0);
  HttpReply reply;
  if (auto it = routes_.find(path); it != routes_.end()) {
    reply = it->second;
  } else {
    reply = {404, "text/plain", "not found", {}};
  }
  // Content-Length is the body's byte count; no-store makes the engine ask again each time; extra
  // headers come after the fixed ones, so a repeated name is sent twice.
  QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reason(reply.status) + "\r\n";
  out += "Content-Type: " + reply.type + "\r\n";
  out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nConnection: close\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += "\r\n" + reply.body;
  socket->write(out);
  socket->flush();
  // Closing after each reply allows one request per connection; answered_ counts replies written,
  // not replies the client has read.
  socket->disconnectFromHost();
  ++answered_;
}

void HttpServer::hold() { holding_ = true; }

// Held entries whose socket has been deleted or is no longer connected are dropped without an
// answer and are not counted; the others are answered from the route table as it is now.
int HttpServer::release() {
  holding_ = false;
  int n = 0;
  for (const auto& [socket, request] : held_) {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) continue;
    answer(socket, request);
    ++n;
  }
  held_.clear();
  return n;
}

HttpServer::~HttpServer() { server_.close(); }

quint16 HttpServer::port() const { return server_.serverPort(); }

QString HttpServer::host() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

// The target is appended directly, so it should start with "/".
QString HttpServer::url(const QString& target) const { return "http://" + host() + target; }

void HttpServer::route(const QString& path, HttpReply reply) { routes_[path] = std::move(reply); }

// Keeps arrival order and compares only the part before '?'.
std::vector<HttpRequest> HttpServer::requests_to(const QString& path) const {
  std::vector<HttpRequest> out;
  for (const HttpRequest& r : requests_) {
    if (r.target.section('?', 0, 0) == path) out.push_back(r);
  }
  return out;
}

void DistHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  // The path is appended to the build's dist directory; any path containing ".." fails, as does a
  // missing file, but every path is recorded first.
  const QString path = job->requestUrl().path();
  paths.append(path);
  QFile file(QStringLiteral(MIRELKIN_DIST_DIR) + path);
  if (path.contains("..") || !file.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The buffer is parented to the job so it is freed with it; only ".png" gets image/png and
  // everything else is served as text/html.
  auto* body = new QBuffer(job);
  body->setData(file.readAll());
  body->open(QIODevice::ReadOnly);
  const QByteArray type = path.endsWith(".png") ? "image/png" : "text/html";
  job->reply(type, body);
}

RecordingPage::RecordingPage(QWebEngineProfile* profile) : QWebEnginePage(profile) {
  // Not accepting the request opens nothing.
  QObject::connect(this, &QWebEnginePage::newWindowRequested,
                   [this](QWebEngineNewWindowRequest&) { ++new_window_requests; });
}

// Records every request with its frame flag before asking allow, so refused navigations are logged
// too.
bool RecordingPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  navigations.push_back({url, is_main_frame});
  return allow(url);
}

// Builds, in order: the call and error arrays, an error listener, the optional bridge, the timer
// flag and the timer wrapper. invoke copies args through a JSON round trip, so later changes by
// the page don't alter the record; undefined args are stored as null.
QString stub_script(const StubOptions& options) {
  QString s;
  s += "window.__calls = [];\n";
  s += "window.__errors = [];\n";
  s += "window.addEventListener('error', function (e) { window.__errors.push(String(e.message)); });\n";
  if (options.with_bridge) {
    s += R"(window.mirelkinBridge = {
  invoke: function (cmd, args) {
    window.__calls.push({cmd: cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args))});
    return Promise.resolve(null);
  }
};
)";
  }
  // record and forget read this global on every call, so a test can switch it after load.
  s += QStringLiteral("window.__manualTimers = %1;\n").arg(options.manual_timers ? "true" : "false");
  // A cleared timer leaves the list; manual timers get ids of their own (below
  // zero, so clearing one never touches a real timer).
  s += R"(window.__timers = [];
(function () {
  var realTimeout = window.setTimeout, realInterval = window.setInterval;
  var realClearTimeout = window.clearTimeout, realClearInterval = window.clearInterval;
  var manualId = 0;
  function record(kind, real, args) {
    var id = window.__manualTimers ? --manualId : real.apply(window, args);
    var t = {kind: kind, delay: args[1], fn: args[0]};
    Object.defineProperty(t, 'id', {value: id});  // not part of the JSON the tests compare
    window.__timers.push(t);
    return id;
  }
  function forget(real, id) {
    window.__timers = window.__timers.filter(function (t) { return t.id !== id; });
    if (!window.__manualTimers) real.call(window, id);
  }
  window.setTimeout = function () { return record('timeout', realTimeout, arguments); };
  window.setInterval = function () { return record('interval', realInterval, arguments); };
  window.clearTimeout = function (id) { forget(realClearTimeout, id); };
  window.clearInterval = function (id) { forget(realClearInterval, id); };
})();
)";
  return s;
}

// The handler is installed before the page exists, so the first load already finds it.
PageWorld::PageWorld(const StubOptions& options)
    : profile_(std::make_unique<QWebEngineProfile>()), dist_(std::make_unique<DistHandler>()) {
  profile_->installUrlSchemeHandler(k_local_scheme, dist_.get());
  page_ = std::make_unique<RecordingPage>(profile_.get());
  add_script("stub", stub_script(options));
}

// Resetting the page first ensures it is gone before the handlers are removed and before the
// profile is destroyed.
PageWorld::~PageWorld() {
  page_.reset();
  profile_->removeAllUrlSchemeHandlers();
}

// DocumentCreation in MainWorld runs before the page's own scripts and shares its window, in
// subframes too.
void PageWorld::add_script(const QString& name, const QString& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(true);
  page_->scripts().insert(script);
}

// done is 0 while pending, 1 on success and -1 on failure; disconnecting afterwards keeps later
// loads from writing to it, and a 20 s timeout also gives false.
bool PageWorld::load(const QUrl& url) {
  auto done = std::make_shared<int>(0);
  auto connection =
      QObject::connect(page_.get(), &QWebEnginePage::loadFinished, [done](bool ok) { *done = ok ? 1 : -1; });
  page_->load(url);
  const bool finished = wait_until([&] { return *done != 0; }, 20000);
  QObject::disconnect(connection);
  return finished && *done == 1;
}

// runJavaScript answers asynchronously; on timeout the failure is recorded and an invalid QVariant
// is returned.
QVariant PageWorld::js(const QString& code) {
  struct Answer {
    bool done = false;
    QVariant value;
  };
  auto answer = std::make_shared<Answer>();
  page_->runJavaScript(code, QWebEngineScript::MainWorld, [answer](const QVariant& v) {
    answer->value = v;
    answer->done = true;
  });
  EXPECT_TRUE(wait_until([&] { return answer->done; })) << "no answer to: " << code.toStdString();
  return answer->value;
}

// Comparing JSON text checks structure and types in one string comparison.
QString PageWorld::json(const QString& code) { return js("JSON.stringify(" + code + ")").toString(); }

QString PageWorld::calls() { return json("window.__calls"); }

int PageWorld::call_count() { return js("window.__calls.length").toInt(); }

// Empties the same array in place, so the stub bridge keeps pushing to it.
void PageWorld::clear_calls() { js("window.__calls.length = 0"); }

}  // namespace pages
