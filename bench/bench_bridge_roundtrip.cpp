// The script bridge's round trip in the real engine: the rail page at the
// local origin calls one command after the other and waits for each answer,
// once for a granted command that the handler answers from a worker of the
// task pool (as the shell's tasks do) and once for a command the access check
// refuses; then the granted command again while a document that may call
// nothing (the site view on about:blank) keeps four refused calls of just
// under the largest message in flight. Prints the mean time of one call as
// the page measures it (and the slowest during the flood); asserts
// nothing. Needs an X display and a session bus: scripts/bench runs it under
// tests/hostqt/run_with_xvfb.sh.
//   mirelkin_bridge_roundtrip [CALLS]     (calls of each kind; default 1000)

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "context/access/access_authority.h"
#include "context/app_context.h"
#include "context/build_config.h"
#include "context/embedded_files.h"
#include "host/app.h"
#include "host/bridge.h"
#include "host/qt/qt_app.h"
#include "lib/url/url.h"

namespace host = mirelkin::host;

namespace {

host::App* g_app = nullptr;

bool wait_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

QVariant run_js(const QString& script, const char* view = "rail") {
  auto* widget = host::qt::webview_widget(*g_app, view);
  if (!widget) return {};
  auto result = std::make_shared<std::optional<QVariant>>();
  widget->page()->runJavaScript(script, QWebEngineScript::MainWorld,
                                [result](const QVariant& v) { *result = v; });
  wait_until([&] { return result->has_value(); }, 5000);
  return result->value_or(QVariant());
}

std::shared_ptr<const mirelkin::context::AppContext> bench_context() {
  auto context = mirelkin::context::build_app_context(mirelkin::context::embedded_file_table());
  if (!context.access)
    context.access = mirelkin::context::access::build_access_authority(mirelkin::k_site_host);
  return std::make_shared<const mirelkin::context::AppContext>(std::move(context));
}

[[noreturn]] void end(int status) {
  if (g_app) host::qt::shut_down(*g_app);
  std::fflush(nullptr);
  std::_Exit(status);
}

// The rail page's figures once its calls are done (within `ms`); ends the
// bench when they are not.
QVariant bench_figures(int ms) {
  QVariant figures;
  if (!wait_until(
          [&] {
            figures = run_js("window.__bench");
            return figures.typeId() == QMetaType::QVariantList;
          },
          ms)) {
    std::fprintf(stderr, "the calls did not finish\n");
    end(1);
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (calls <= 0) {
    std::fprintf(stderr, "usage: %s [CALLS]\n", argv[0]);
    return 2;
  }
  host::AppBuilder builder;
  builder.invoke_handler([](host::App& app, host::Invocation& inv) {
    if (inv.command != "open_link") return false;
    app.spawn_task([responder = inv.responder] { responder->resolve({{"opened", "b"}}); });
    return true;
  });
  // Qt sees no argument but the program's name, like the program.
  int qt_argc = 1;
  auto app = host::build_application(std::move(builder), bench_context(), qt_argc, argv);
  if (!app) {
    std::fprintf(stderr, "build_application: %s\n", app.error().c_str());
    return 1;
  }
  g_app = app->get();

  if (!g_app->build_window(host::WindowSpec{.label = "bench",
                                            .title = "Mirelkin",
                                            .inner_size = {1280, 820},
                                            .min_inner_size = {480, 560},
                                            .visible = true})) {
    std::fprintf(stderr, "no window\n");
    end(1);
  }
  host::WebviewSpec rail;
  rail.label = "rail";
  rail.address = host::LocalPage{"rail.html"};
  if (!g_app->add_child_webview("bench", std::move(rail), {0, 0}, {64, 820})) {
    std::fprintf(stderr, "no rail view\n");
    end(1);
  }
  const bool loaded = wait_until(
      [] {
        auto* widget = host::qt::webview_widget(*g_app, "rail");
        return widget && widget->url().toString().startsWith("mirelkin://app.localhost/rail.html") &&
               run_js("document.readyState === 'complete' && typeof window.mirelkinBridge === 'object'")
                   .toBool();
      },
      30000);
  if (!loaded) {
    std::fprintf(stderr, "the rail page did not load with its bridge\n");
    end(1);
  }

  // A few calls first, so that neither figure carries the first call's setup.
  run_js(QStringLiteral(
             "window.__bench = null; (async () => { const n = %1;"
             " for (let i = 0; i < 20; i++) await window.mirelkinBridge.invoke('open_link', {id: 'w'});"
             " const t0 = performance.now();"
             " for (let i = 0; i < n; i++) await window.mirelkinBridge.invoke('open_link', {id: 'b'});"
             " const t1 = performance.now();"
             " for (let i = 0; i < n; i++) await window.mirelkinBridge.invoke('notify', {}).catch(() => 0);"
             " window.__bench = [(t1 - t0) / n, (performance.now() - t1) / n]; })(); true")
             .arg(calls));
  QVariant figures = bench_figures(120000);
  std::printf(
      "bridge round trip over %d calls each: %.3f ms granted (answered from a worker), %.3f ms refused\n",
      calls, figures.toList().value(0).toDouble(), figures.toList().value(1).toDouble());

  host::WebviewSpec blank;
  blank.label = "mirel";
  blank.address = *mirelkin::url::parse("about:blank");
  if (!g_app->add_child_webview("bench", std::move(blank), {64, 0}, {600, 820}) ||
      !wait_until(
          [] {
            return run_js("document.readyState === 'complete' && typeof window.mirelkinBridge === 'object'",
                          "mirel")
                .toBool();
          },
          30000)) {
    std::fprintf(stderr, "no site view on about:blank with its bridge\n");
    end(1);
  }
  // Four calls in flight at all times, each sent again once refused (after
  // a turn of the page's event loop, so that the page still hears the
  // bench), until the rail is done (at most 100,000 calls).
  run_js(QStringLiteral("window.__stop = false; window.__floods = 0; (function () {"
                        " const big = 'x'.repeat(%1 - 200);"
                        " function one() { if (window.__stop || window.__floods >= 100000) return;"
                        "   window.__floods++;"
                        "   const again = () => setTimeout(one, 0);"
                        "   window.mirelkinBridge.invoke('set_links', {x: big}).then(again, again); }"
                        " for (let i = 0; i < 4; i++) one(); })(); true")
             .arg(host::k_max_call_length),
         "mirel");
  run_js(QStringLiteral("window.__bench = null; (async () => { const n = %1; let worst = 0;"
                        " const t0 = performance.now();"
                        " for (let i = 0; i < n; i++) { const t = performance.now();"
                        "   await window.mirelkinBridge.invoke('open_link', {id: 'b'});"
                        "   worst = Math.max(worst, performance.now() - t); }"
                        " window.__bench = [(performance.now() - t0) / n, worst]; })(); true")
             .arg(calls));
  figures = bench_figures(600000);
  const int refused = run_js("window.__stop = true; window.__floods", "mirel").toInt();
  std::printf(
      "bridge round trip over %d calls while a document with no grant sent %d refused calls of %zu "
      "characters, four at a time: %.3f ms granted, slowest %.3f ms\n",
      calls, refused, host::k_max_call_length - 200, figures.toList().value(0).toDouble(),
      figures.toList().value(1).toDouble());
  end(0);
}
