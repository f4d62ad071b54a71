// Screens and scale factors while drawing through GL: the first web view
// makes Qt create the window's native window anew, and a move to a screen
// with another scale factor must still reach the window-event handler. Runs
// in a child copy of this program on a display of its own with two screens
// of different scale factors (the other tests draw in software, in one
// process, on one screen).

#include <QScreen>
#include <QWindow>

#include "tests/hostqt/engine_support.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The child: window "main" and its first web view; once Qt has made the
// native window anew, a move of the window to the other screen. Says what
// happened and ends: 0 once the handler heard of the new scale factor, 3
// when it did not within 15 s, 4 with one screen only, 5 when the native
// window was never made anew (no GL drawing).
[[noreturn]] void screen_move_child(int argc, char** argv) {
  host::AppBuilder builder;
  builder.on_window_event([](host::App&, std::string_view window, host::WindowEvent& event) {
    if (event.kind != host::WindowEvent::Kind::scale_factor_changed) return;
    say("scale factor changed " + std::string(window));
    std::_Exit(0);
  });
  builder.setup([](host::App& app) -> host::Status {
    if (auto made = app.build_window(window_spec("main")); !made) return made;
    QPointer<QWindow> first = host::qt::window_widget(app, "main")->windowHandle();
    auto spec = site_view_spec("first", QStringLiteral("data:text/html,<title>satu</title>"));
    if (auto added = app.add_child_webview("main", spec, {0, 0}, {600, 400}); !added) return added;
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [&app, first, poll, tries = 0]() mutable {
      QWidget* window = host::qt::window_widget(app, "main");
      QWindow* now = window->windowHandle();
      if (now == first || now == nullptr) {
        if (++tries < 300) return;
        say("the native window was kept");
        std::_Exit(5);
      }
      poll->stop();
      say("the native window was made anew");
      const auto screens = QGuiApplication::screens();
      if (screens.size() < 2) {
        say("one screen only");
        std::_Exit(4);
      }
      QScreen* other = now->screen() == screens[0] ? screens[1] : screens[0];
      say("scale factor " + std::to_string(window->devicePixelRatioF()) + ", the other screen's " +
          std::to_string(other->devicePixelRatio()));
      now->setScreen(other);
      QTimer::singleShot(15000, qApp, [] {
        say("no change of the scale factor was heard");
        std::_Exit(3);
      });
    });
    poll->start(50);
    return {};
  });
  auto app = host::build_application(std::move(builder), test_context(), argc, argv);
  if (!app) {
    say("build_application: " + app.error());
    std::_Exit(101);
  }
  host::run_event_loop(std::move(*app));
}

const ChildMode k_screen_move("screen-move", screen_move_child);

// A display of its own: Xvfb with two screens, the second at twice the
// first one's text resolution, which Qt reads from each screen's root
// window and turns into the scale factor 2. Stopped by its PID.
class TwoScreenDisplay {
 public:
  TwoScreenDisplay() {
    xvfb_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // No reset when the last client leaves: it would take the resolution.
    xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-screen", "1", "1024x768x24",
                         "-nolisten", "tcp", "-noreset"});
    if (!xvfb_.waitForStarted(5000)) return;
    wait_until(
        [&] {
          number_ += xvfb_.readAllStandardOutput();
          return number_.contains('\n') || xvfb_.state() == QProcess::NotRunning;
        },
        10000);
    number_ = number_.trimmed();
    if (number_.isEmpty()) return;
    QProcess xprop;
    xprop.start("xprop", {"-display", display() + ".1", "-root", "-format", "RESOURCE_MANAGER", "8s", "-set",
                          "RESOURCE_MANAGER", "Xft.dpi:\t192"});
    resolution_set_ =
        xprop.waitForFinished(5000) && xprop.exitStatus() == QProcess::NormalExit && xprop.exitCode() == 0;
  }
  ~TwoScreenDisplay() {
    if (xvfb_.state() == QProcess::NotRunning) return;
    xvfb_.terminate();
    if (!xvfb_.waitForFinished(3000)) xvfb_.kill();
    xvfb_.waitForFinished(2000);
  }
  QString display() const { return number_.isEmpty() ? QString() : ":" + QString::fromLatin1(number_); }
  bool ready() const { return !number_.isEmpty() && resolution_set_; }

 private:
  QProcess xvfb_;
  QByteArray number_;
  bool resolution_set_ = false;
};

TEST(HostScreens, AMoveToAScreenWithAnotherScaleFactorIsHeardAfterTheFirstViewWhileDrawingThroughGl) {
  TwoScreenDisplay display;
  ASSERT_TRUE(display.ready()) << "Xvfb with two screens did not start";
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", display.display());
  environment.insert("QT_QPA_PLATFORM", "xcb");
  // GL drawing through Xvfb's GLX; the drawing choice keeps what is set.
  environment.insert("QT_XCB_GL_INTEGRATION", "xcb_glx");
  // Nothing of this program's own drawing choice, nor a scale of its own.
  for (const char* name : {"QT_QUICK_BACKEND", "QT_SCREEN_SCALE_FACTORS", "QT_SCALE_FACTOR"})
    environment.remove(name);
  const ChildRun run = run_child({"--child=screen-move"}, 60000, environment);
  const std::string said = run.out.toStdString();
  EXPECT_TRUE(run.out.contains("the native window was made anew")) << said << run.err.toStdString();
  EXPECT_TRUE(run.out.contains("scale factor 1.000000, the other screen's 2.000000")) << said;
  EXPECT_EQ(run.code, 0) << said;
  EXPECT_TRUE(run.out.contains("scale factor changed main")) << said;
}

}  // namespace
