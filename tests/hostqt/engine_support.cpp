// The test program's main: one application for every test of the host,
// and the child copies that the start-up tests run.

#include "tests/hostqt/engine_support.h"

#include <QSocketNotifier>

std::shared_ptr<const mirelkin::context::AppContext> test_context() {
  auto context = mirelkin::context::build_app_context(mirelkin::context::embedded_file_table());
  // The program's own authority, should the context not carry one yet.
  if (!context.access)
    context.access = mirelkin::context::access::build_access_authority(mirelkin::k_site_host);
  return std::make_shared<const mirelkin::context::AppContext>(std::move(context));
}

namespace {

// What the busy copy's workers and its page have done so far.
struct Busy {
  std::atomic<long> rounds[3] = {0, 0, 0};
  std::atomic<long> answered = 0;
};
Busy g_busy;

// One round of what the shell's tasks ask of the host from a worker when
// the link list changes: the queries and the menu wait for the main thread,
// the layout and the rail's script are queued.
void busy_round(host::App& app, long round) {
  (void)app.has_window("main");
  auto size = app.window_inner_size("main");
  auto scale = app.window_scale_factor("main");
  const double width = size && scale ? size->width / *scale : 100;
  for (const auto& label : app.list_window_webviews("main")) {
    (void)app.set_webview_bounds(label, {0, 0}, {width - double(round % 7), 300});
    (void)app.has_webview(label);
  }
  const host::Menu menu = {{.kind = host::MenuEntry::Kind::item,
                            .id = "bm:" + std::to_string(round),
                            .label = "Pautan " + std::to_string(round)},
                           {.kind = host::MenuEntry::Kind::item, .id = "quit", .label = "Keluar"}};
  (void)app.set_tray_menu("main", menu);
  (void)app.has_tray_icon("main");
  (void)app.eval_script("rail", "window.__round = " + std::to_string(round));
  (void)app.autostart_is_enabled();
}

// A copy whose workers never stop calling the host, and whose rail page
// never stops calling a command that a worker answers (or drops), for the
// tests of its end. Says "busy" once all of it runs; a "q" on its standard
// input asks it to end as the tray's quit item does, on the main thread.
host::Status start_busy(host::App& app) {
  if (auto made = app.build_window(window_spec("main")); !made) return made;
  host::WebviewSpec rail;
  rail.label = "rail";
  rail.address = host::LocalPage{"rail.html"};
  if (auto added = app.add_child_webview("main", rail, {0, 0}, {64, 400}); !added) return added;
  host::TrayIconSpec tray;
  tray.id = "main";
  tray.icon = host::Picture{.width = 2, .height = 2, .rgba = std::vector<std::uint8_t>(16, 200)};
  tray.tooltip = "Mirelkin";
  if (auto built = app.build_tray_icon(tray); !built) return built;

  auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
  QObject::connect(input, &QSocketNotifier::activated, qApp, [&app, input] {
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) != 1) {
      input->setEnabled(false);
      return;
    }
    if (byte == 'q') app.request_exit(0);
  });
  for (int worker = 0; worker < 3; ++worker) {
    app.spawn_task([&app, worker] {
      for (long round = 0;; ++round) {
        busy_round(app, round);
        g_busy.rounds[worker]++;
      }
    });
  }
  auto* view = host::qt::webview_widget(app, "rail");
  QObject::connect(view->page(), &QWebEnginePage::loadFinished, qApp, [view](bool) {
    view->page()->runJavaScript(
        "(async () => { while (true) {"
        "  await window.mirelkinBridge.invoke('open_link', {id: 'mirel'}).catch(() => null);"
        "  window.__answered = (window.__answered || 0) + 1; } })(); true");
  });
  auto* watch = new QTimer(qApp);
  QObject::connect(watch, &QTimer::timeout, qApp, [watch, view] {
    view->page()->runJavaScript("window.__answered || 0", [watch](const QVariant& answered) {
      g_busy.answered = answered.toLongLong();
      bool running = g_busy.answered >= 20;
      for (auto& rounds : g_busy.rounds) running = running && rounds >= 20;
      if (!running || !watch->isActive()) return;
      watch->stop();
      std::printf("busy\n");
      std::fflush(stdout);
    });
  });
  watch->start(20);
  return {};
}

// The child copies: each builds the application the way the program does.
[[noreturn]] void child_main(const std::string& mode, int argc, char** argv) {
  host::AppBuilder builder;
  if (mode == "busy") {
    // Answered from a worker of the task pool, as the shell's tasks do; every
    // third call is dropped unanswered, so that the responder's own answer
    // goes out from the worker.
    builder.invoke_handler([](host::App& app, host::Invocation& inv) {
      app.spawn_task([responder = inv.responder] {
        static std::atomic<long> calls = 0;
        if (++calls % 3 != 0) responder->resolve({{"opened", "mirel"}});
      });
      return true;
    });
  }
  if (mode.starts_with("single")) {
    builder.register_single_instance([](host::App& app, std::vector<std::string> items, std::string) {
      // Slow on purpose, and leaving a mark once done: the second copy must
      // not have its answer before this has run to its end.
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      std::string line = "second launch:";
      for (std::size_t i = 1; i < items.size(); ++i) line += " " + items[i];
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      if (const char* mark = std::getenv("MIRELKIN_TEST_HANDLED_MARK")) std::ofstream(mark) << "handled\n";
      app.request_exit(0);
    });
  }
  builder.register_notifications().register_opener();
  builder.setup([mode](host::App& app) -> host::Status {
    if (mode == "setup-fails") return std::unexpected(std::string("no window for you"));
    if (mode == "busy") return start_busy(app);
    if (mode == "notify-without-bus") {
      int shown = 0;
      for (int i = 0; i < 3; ++i) shown += app.show_notification("Mirelkin", "tiada bas") ? 1 : 0;
      std::printf("notified %d\n", shown);
      std::fflush(stdout);
      app.spawn_task([&app] { app.request_exit(0); });
      return {};
    }
    if (mode == "exit-7") {
      app.spawn_task([&app] { app.request_exit(7); });
      return {};
    }
    if (mode == "local-page-waits-at-most") {
      // The first page from outside never answers (a listener that never
      // accepts); the local page made after it still loads, and gets what
      // it was sent before.
      static QTcpServer silent;
      silent.listen(QHostAddress::LocalHost, 0);
      silent.pauseAccepting();
      if (auto made = app.build_window(window_spec("main")); !made) return made;
      auto outside =
          site_view_spec("mirel", QStringLiteral("http://127.0.0.1:%1/never").arg(silent.serverPort()));
      if (auto added = app.add_child_webview("main", outside, {0, 0}, {600, 400}); !added) return added;
      host::WebviewSpec rail;
      rail.label = "rail";
      rail.address = host::LocalPage{"rail.html"};
      if (auto added = app.add_child_webview("main", rail, {0, 0}, {64, 400}); !added) return added;
      (void)app.eval_script("rail", "window.__early = 'kept'");
      QTimer::singleShot(100, qApp, [&app] {
        auto* view = host::qt::webview_widget(app, "rail");
        QObject::connect(view->page(), &QWebEnginePage::loadFinished, qApp, [view, &app](bool) {
          view->page()->runJavaScript("String(window.__early)", [&app](const QVariant& v) {
            std::printf("rail loaded, early script: %s\n", v.toString().toUtf8().constData());
            std::fflush(stdout);
            app.request_exit(0);
          });
        });
      });
      return {};
    }
    std::printf("window\n");
    if (auto made = app.build_window(window_spec("main")); !made) return made;
    std::printf("ready\n");
    std::fflush(stdout);
    return {};
  });
  auto app = host::build_application(std::move(builder), test_context(), argc, argv);
  if (!app) {
    std::fprintf(stderr, "Mirelkin failed to start: %s\n", app.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  host::run_event_loop(std::move(*app));
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.starts_with("--child=")) continue;
    if (auto mode = child_modes().find(arg.substr(8)); mode != child_modes().end()) {
      mode->second(argc, argv);
      std::_Exit(0);
    }
    child_main(arg.substr(8), argc, argv);
  }
  testing::InitGoogleTest(&argc, argv);
  auto app = host::build_application(test_builder(), test_context(), argc, argv);
  if (!app) {
    std::fprintf(stderr, "build_application: %s\n", app.error().c_str());
    return 1;
  }
  g_app = app->get();

  g_download_dir =
      std::filesystem::temp_directory_path() / ("mirelkin-hostqt-dl-" + std::to_string(::getpid()));
  std::filesystem::create_directories(g_download_dir);
  TestSite site;
  g_site = &site;
  FakeNotifications notifications;
  auto bus = QDBusConnection::sessionBus();
  if (bus.isConnected() && bus.registerService("org.freedesktop.Notifications") &&
      bus.registerObject("/org/freedesktop/Notifications", &notifications, QDBusConnection::ExportAllSlots)) {
    g_notifications = &notifications;
  }

  const int result = RUN_ALL_TESTS();
  host::qt::shut_down(*g_app);
  std::filesystem::remove_all(g_download_dir);
  std::fflush(nullptr);
  std::_Exit(result);
}
