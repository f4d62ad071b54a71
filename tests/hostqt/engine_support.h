#pragma once

// What the tests of the Qt WebEngine host share: the one application of the
// test program (built in engine_support.cpp's main), what its handlers saw,
// a tiny local site, a notification server on the private session bus, and
// ways to wait for the engine, run scripts and start child copies of the
// test program. Main thread.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPrintDialog>
#include <QProcess>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWidget>

#include "context/access/access_authority.h"
#include "context/app_context.h"
#include "context/build_config.h"
#include "context/embedded_files.h"
#include "host/app.h"
#include "host/bridge.h"
#include "host/qt/qt_app.h"
#include "lib/url/url.h"
#include "platform/display.h"

namespace host = mirelkin::host;

// A notification server on the private session bus, in this process.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Shown {
    QString app_name, summary, body;
    QVariantMap hints;
  };
  std::vector<Shown> shown;

 public slots:
  uint Notify(const QString& app_name, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap& hints, int) {
    shown.push_back({app_name, summary, body, hints});
    return static_cast<uint>(shown.size());
  }
  QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-markup")}; }
};

// Catches what Qt would open with the system's handler for a scheme.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  std::vector<QString> opened;

 public slots:
  void open(const QUrl& url) { opened.push_back(url.toString()); }
};

// What the handlers saw.
struct World {
  std::mutex mutex;
  std::vector<std::string> invocations;  // "command view window args"
  std::vector<std::pair<std::string, host::WindowEvent::Kind>> window_events;
  std::vector<std::string> navigations;
  std::vector<std::string> new_windows;
  std::vector<std::string> titles;
  std::vector<std::string> downloads;  // "requested <name>", "finished <path> <ok>"
  std::atomic<int> worker_answers = 0;
};

inline World g_world;
inline host::App* g_app = nullptr;
inline FakeNotifications* g_notifications = nullptr;
inline std::filesystem::path g_download_dir;

inline bool wait_until(const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The world of the bridge's relay and channel, apart from the page's own.
constexpr quint32 k_bridge_world = QWebEngineScript::ApplicationWorld;

inline QVariant run_js(std::string_view view, const QString& script,
                       quint32 world = QWebEngineScript::MainWorld) {
  auto* widget = host::qt::webview_widget(*g_app, view);
  if (!widget) return {};
  auto result = std::make_shared<std::optional<QVariant>>();
  widget->page()->runJavaScript(script, world, [result](const QVariant& v) { *result = v; });
  wait_until([&] { return result->has_value(); }, 5000);
  return result->value_or(QVariant());
}

// Only the views that the program's grants name get a bridge.
inline bool has_bridge(std::string_view view) { return view == "rail" || view == "mirel"; }

// Waits until the view shows `url_prefix` fully loaded, with the bridge
// where the view has one.
inline bool wait_loaded(std::string_view view, const QString& url_prefix) {
  const QString bridge =
      has_bridge(view) ? QStringLiteral("typeof window.mirelkinBridge === 'object'") : QStringLiteral("true");
  return wait_until([&] {
    auto* widget = host::qt::webview_widget(*g_app, view);
    if (!widget || !widget->url().toString().startsWith(url_prefix)) return false;
    return run_js(view, "document.readyState === 'complete' && " + bridge).toBool();
  });
}

// Invokes a command from the view's page; gives "ok:<json>" or "err:<text>".
inline std::string bridge_call(std::string_view view, const QString& command, const QString& args_json) {
  static int next = 0;
  const QString slot = QString::number(++next);
  run_js(view, QStringLiteral("window.__r = window.__r || {};"
                              "window.mirelkinBridge.invoke('%1', %2).then("
                              "v => window.__r[%3] = 'ok:' + JSON.stringify(v),"
                              "e => window.__r[%3] = 'err:' + e); true")
                   .arg(command, args_json, slot));
  std::string answer;
  wait_until([&] {
    const QVariant v = run_js(view, QStringLiteral("window.__r && window.__r[%1] || null").arg(slot));
    if (v.typeId() != QMetaType::QString) return false;
    answer = v.toString().toStdString();
    return true;
  });
  return answer;
}

// A tiny site on 127.0.0.1: every path answers a page titled after it, and
// "/file.txt" answers a download.
class TestSite {
 public:
  TestSite() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (auto* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { answer(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }

 private:
  static void answer(QTcpSocket* socket) {
    const QByteArray request = socket->readAll();
    if (!request.contains("\r\n\r\n")) return;
    const QByteArray path = request.split(' ').value(1);
    reply(socket, path);
  }
  static void reply(QTcpSocket* socket, const QByteArray& path) {
    QByteArray body, headers;
    if (path == "/file.txt") {
      body = "isi fail\n";
      headers = "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"file.txt\"\r\n";
    } else if (path == "/noname/") {
      body = "tanpa nama\n";
      headers = "Content-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n";
    } else if (path == "/dots/") {
      body = "titik\n";
      headers = "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"..\"\r\n";
    } else {
      body = "<!doctype html><html><head><title>page " + path + "</title></head><body>" + path +
             "</body></html>";
      headers = "Content-Type: text/html\r\nCache-Control: no-store\r\n";
    }
    socket->write("HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
  }
  QTcpServer server_;
};

inline TestSite* g_site = nullptr;

inline host::AppBuilder test_builder() {
  host::AppBuilder builder;
  builder.register_notifications().register_opener();
  builder.invoke_handler([](host::App& app, host::Invocation& inv) {
    {
      std::lock_guard lock(g_world.mutex);
      g_world.invocations.push_back(inv.command + " " + inv.caller_label + " " + inv.caller_window + " " +
                                    inv.arguments.dump());
    }
    if (inv.command == "open_link") {
      // Answered from a worker of the task pool, as the shell's tasks do.
      app.spawn_task([responder = inv.responder, id = inv.arguments.value("id", "")] {
        g_world.worker_answers++;
        responder->resolve({{"opened", id}});
      });
      return true;
    }
    return false;  // rail_action: not handled here
  });
  builder.on_window_event([](host::App&, std::string_view window, host::WindowEvent& event) {
    std::lock_guard lock(g_world.mutex);
    g_world.window_events.emplace_back(std::string(window), event.kind);
    if (event.kind == host::WindowEvent::Kind::close_requested && window == "keep")
      event.prevent_close = true;
  });
  return builder;
}

inline host::WindowSpec window_spec(std::string label, bool visible = true) {
  return host::WindowSpec{.label = std::move(label),
                          .title = "Mirelkin",
                          .inner_size = {1280, 820},
                          .min_inner_size = {480, 560},
                          .visible = visible};
}

inline host::WebviewSpec site_view_spec(std::string label, const QString& address) {
  host::WebviewSpec spec;
  spec.label = std::move(label);
  spec.address = *mirelkin::url::parse(address.toStdString());
  return spec;
}

inline bool has_event(const std::string& window, host::WindowEvent::Kind kind) {
  std::lock_guard lock(g_world.mutex);
  for (const auto& [w, k] : g_world.window_events) {
    if (w == window && k == kind) return true;
  }
  return false;
}

struct ChildRun {
  int code = -1;
  QByteArray err, out;
};

inline ChildRun run_child(const QStringList& args, int ms = 30000,
                          const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess child;
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(), args);
  ChildRun run;
  if (!child.waitForStarted(5000)) return run;
  // Keep this process's own engine responsive while the child runs.
  wait_until([&] { return child.state() == QProcess::NotRunning; }, ms);
  if (child.state() != QProcess::NotRunning) {
    child.kill();
    child.waitForFinished(2000);
  }
  run.code = child.exitCode();
  run.err = child.readAllStandardError();
  run.out = child.readAllStandardOutput();
  return run;
}

// Child modes that a test file brings with it: `--child=<name>` runs `body`
// in the child copy instead of the tests. The body builds its own
// application and ends the process. Registered before main by a static
// ChildMode in the test file.
using ChildBody = std::function<void(int argc, char** argv)>;
inline std::map<std::string, ChildBody>& child_modes() {
  static std::map<std::string, ChildBody> modes;
  return modes;
}
struct ChildMode {
  ChildMode(std::string name, ChildBody body) { child_modes().emplace(std::move(name), std::move(body)); }
};

// The application context the program builds, with the program's own authority.
std::shared_ptr<const mirelkin::context::AppContext> test_context();
