// Host operations whose failure the shell goes on without leave one line on
// the error stream, named after the operation, and change nothing else.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "src/commands.h"
#include "src/report.h"
#include "src/site_view.h"
#include "src/startup.h"
#include "src/tray.h"
#include "src/views.h"
#include "tests/support/recording_app.h"

namespace mirelkin::shell {
namespace {

using testing::Answer;
using testing::RecordingApp;

// What `act` writes to the error stream.
std::string error_stream_of(const std::function<void()>& act) {
  ::testing::internal::CaptureStderr();
  act();
  return ::testing::internal::GetCapturedStderr();
}

TEST(DroppedResults, AFailedOperationWritesOneLineWithItsName) {
  struct Row {
    const char* name;
    const char* fail;  // the operation the host refuses ("" for none)
    std::function<void(RecordingApp&)> act;
    const char* line;  // what the error stream gets
  };
  const std::vector<Row> rows = {
      {"close request, the window does not hide", "hide_window",
       [](RecordingApp& app) {
         host::WindowEvent close{host::WindowEvent::Kind::close_requested, false};
         on_window_event(app, "main", close);
         EXPECT_TRUE(close.prevent_close);
       },
       "hide_window: hide_window failed\n"},
      {"close request that succeeds", "",
       [](RecordingApp& app) {
         host::WindowEvent close{host::WindowEvent::Kind::close_requested, false};
         on_window_event(app, "main", close);
       },
       ""},
      {"second launch, the window does not show", "show_window",
       [](RecordingApp& app) {
         on_second_instance(app, {"/usr/bin/mirelkin"}, "/");
         EXPECT_EQ(app.log().back(), "focus_window main") << "the later steps were skipped";
       },
       "show_window: show_window failed\n"},
      {"notification without a server", "show_notification",
       [](RecordingApp& app) {
         std::shared_ptr<Answer> answer;
         auto inv = RecordingApp::invocation("notify", {{"title", "a"}, {"body", "b"}}, answer);
         notify(app, inv);
         std::lock_guard lock(answer->mutex);
         EXPECT_TRUE(answer->ok) << "the page's call is still answered";
       },
       "show_notification: no notification server\n"},
      {"address for the browser without a handler", "open_with_default_app",
       [](RecordingApp& app) {
         EXPECT_FALSE(site_navigation_policy(app, *url::parse("https://example.org/")));
       },
       "open_with_default_app: no handler\n"},
      {"layout refused for one view", "set_webview_bounds:mirel",
       [](RecordingApp& app) {
         layout_views(app);
         EXPECT_EQ(app.view("rail")->bounds_requests, 2) << "the other view was still laid out";
       },
       "set_webview_bounds: bounds refused\n"},
      {"start-at-login switch that cannot be written", "autostart_enable",
       [](RecordingApp& app) { on_tray_menu_event(app, "autostart"); },
       "autostart_enable: autostart not writable\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingApp app;
    ASSERT_TRUE(setup_shell(app));
    if (*row.fail) app.fail(row.fail);
    EXPECT_EQ(error_stream_of([&] { row.act(app); }), row.line);
  }
}

TEST(DroppedResults, ValuesAndSuccessesWriteNothing) {
  EXPECT_EQ(error_stream_of([] {
              report_failure("autostart_enable", host::Status{});
              report_failure("window_scale_factor", host::Result<double>{1.5});
            }),
            "");
  EXPECT_EQ(error_stream_of([] {
              report_failure("autostart_enable", host::Status{std::unexpected("read-only folder")});
            }),
            "autostart_enable: read-only folder\n");
}

}  // namespace
}  // namespace mirelkin::shell
