/*
 * Covers startup: spotting the --hidden switch among the launch arguments, the order of host calls
 * in setup_shell and the window, views and tray it makes, how a refused step stops setup, how
 * window events and a second launch are handled, and what make_app_builder registers. Each test
 * runs setup_shell or a handler on a fresh RecordingApp, then reads back its call log and the
 * recorded window, views and tray.
 */
#include <gtest/gtest.h>

#include "src/links.h"
#include "src/startup.h"
#include "src/views.h"
#include "tests/support/recording_app.h"

namespace mirelkin::shell {
namespace {

using testing::RecordingApp;

// has_hidden_switch matches only an item equal to "--hidden" as a whole, at any position including
// the first (the program's path); a change of case, a value, fewer dashes, a space or surrounding
// text defeats it.
TEST(HiddenSwitch, OnlyTheExactItem) {
  struct Row {
    const char* name;
    std::vector<std::string> items;
    bool hidden;
  };
  // The NUL row builds a nine-byte string, so it stays unmatched only if the comparison uses the
  // whole string length rather than stopping at the NUL byte.
  const Row rows[] = {
      {"none", {"/usr/bin/mirelkin"}, false},
      {"alone", {"/usr/bin/mirelkin", "--hidden"}, true},
      {"last of several", {"/usr/bin/mirelkin", "a", "b", "--hidden"}, true},
      {"between others", {"/usr/bin/mirelkin", "a", "--hidden", "b"}, true},
      {"as the program's path", {"--hidden"}, true},
      {"capitals", {"/usr/bin/mirelkin", "--HIDDEN"}, false},
      {"with a value", {"/usr/bin/mirelkin", "--hidden=1"}, false},
      {"one dash", {"/usr/bin/mirelkin", "-hidden"}, false},
      {"slash", {"/usr/bin/mirelkin", "/hidden"}, false},
      {"no dashes", {"/usr/bin/mirelkin", "hidden"}, false},
      {"trailing space", {"/usr/bin/mirelkin", "--hidden "}, false},
      {"inside one item", {"/usr/bin/mirelkin", "x --hidden"}, false},
      {"with a NUL", {"/usr/bin/mirelkin", std::string("--hidden\0", 9)}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(has_hidden_switch(row.items), row.hidden);
  }
}

TEST(SetupShell, CreatesEverythingInOrder) {
  // Setup must run the same way visible or hidden; only the window's visibility differs.
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden);
    RecordingApp app;
    if (hidden) app.args.push_back("--hidden");
    // 1920 x 1230 physical pixels at scale 1.5 give a logical size of 1280 x 820, which the later
    // size checks expect.
    app.new_window_size = {1920, 1230};
    app.new_window_scale = 1.5;
    ASSERT_TRUE(setup_shell(app));
    std::vector<std::string> log = app.log();
    std::vector<std::string> expected_start = {
        std::string("build_window main ") + (hidden ? "hidden" : "visible"), "add_child_webview main rail",
        "add_child_webview main mirel", "build_tray_icon main", "set_tray_menu main"};
    ASSERT_GE(log.size(), expected_start.size());
    // The first five calls come in a fixed order (window, rail, site view, tray icon, menu), then
    // exactly one bounds call per view and nothing after.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 5), expected_start);
    EXPECT_EQ(std::vector<std::string>(log.begin() + 5, log.end()),
              (std::vector<std::string>{"set_webview_bounds rail", "set_webview_bounds mirel"}));
    testing::RecordedWindow* w = app.window("main");
    EXPECT_EQ(w->spec.title, "Mirelkin");
    EXPECT_EQ(w->spec.inner_size, (host::LogicalSize{1280, 820}));
    EXPECT_EQ(w->spec.min_inner_size, (host::LogicalSize{480, 560}));
    // With --hidden the window is built invisible; without it, visible.
    EXPECT_EQ(w->visible, !hidden);
    testing::RecordedView* rail = app.view("rail");
    ASSERT_TRUE(std::holds_alternative<host::LocalPage>(rail->spec.address));
    EXPECT_EQ(std::get<host::LocalPage>(rail->spec.address).path, "rail.html");
    EXPECT_TRUE(rail->spec.host_file_drop);
    // The rail is one of the program's own local pages with host file drop on, and has none of the
    // site view's script or handlers.
    EXPECT_FALSE(rail->spec.init_script || rail->spec.on_navigation || rail->spec.on_download);
    // Created at the window's logical size (1920 x 1230 physical pixels at
    // 1.5): the rail with no width, the site view over the whole window.
    EXPECT_EQ(rail->added_position, (host::LogicalPosition{0, 0}));
    EXPECT_EQ(rail->added_size, (host::LogicalSize{0, 820}));
    // The final layout: no links, so the rail has no width and the site view fills the window.
    EXPECT_EQ(rail->size, (host::LogicalSize{0, 820}));
    testing::RecordedView* site = app.view("mirel");
    EXPECT_EQ(std::get<url::Url>(site->spec.address).href(),
              "https://mirelkin.test/app?app=linux&appv=1.0.1");
    EXPECT_TRUE(site->spec.init_script.has_value());
    EXPECT_EQ(site->added_position, (host::LogicalPosition{0, 0}));
    EXPECT_EQ(site->added_size, (host::LogicalSize{1280, 820}));
    EXPECT_EQ(site->size, (host::LogicalSize{1280, 820}));
    EXPECT_EQ(app.tray_tooltip, "Mirelkin");
    // Ten entries with no stored links: seven items and three separators, as the tray menu tests
    // list them.
    EXPECT_EQ(app.tray_menu->size(), 10u);
  }
}

// Each step is refused in turn: setup returns that step's error text and goes no further.
// window_inner_size and window_scale_factor leave no log line of their own, so build_window stays
// the last entry.
TEST(SetupShell, AFailingStepEndsSetupWithItsError) {
  struct Row {
    const char* fail;
    const char* error;
    const char* last;  // the last operation attempted
  };
  const Row rows[] = {
      {"build_window", "window refused", "build_window main visible"},
      {"window_inner_size", "no inner size", "build_window main visible"},
      {"window_scale_factor", "no scale factor", "build_window main visible"},
      {"add_child_webview:rail", "the web view runtime is missing", "add_child_webview main rail"},
      {"add_child_webview:mirel", "the web view runtime is missing", "add_child_webview main mirel"},
      {"build_tray_icon", "no notification area", "build_tray_icon main"},
      {"set_tray_menu", "menu refused", "set_tray_menu main"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fail);
    RecordingApp app;
    app.fail(row.fail);
    auto result = setup_shell(app);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), row.error);
    EXPECT_EQ(app.log().back(), row.last);
  }
}

// Resize and scale changes lay the views out again at the window's current size; moved, focused,
// destroyed and other events make no host calls; a close request always keeps the window open and
// hides it.
TEST(WindowEvents, ResizeLaysOutCloseHides) {
  RecordingApp app;
  ASSERT_TRUE(setup_shell(app));
  using K = host::WindowEvent::Kind;
  for (K kind : {K::resized, K::scale_factor_changed}) {
    // Set before the event so the layout reads 800 x 600, which with no links all goes to the site
    // view.
    app.window("main")->inner_size = {800, 600};
    app.clear_log();
    host::WindowEvent event{kind, false};
    on_window_event(app, "main", event);
    EXPECT_EQ(app.view("mirel")->size, (host::LogicalSize{800, 600}));
    EXPECT_FALSE(event.prevent_close);
  }
  for (K kind : {K::moved, K::focused, K::destroyed, K::other}) {
    app.clear_log();
    host::WindowEvent event{kind, false};
    on_window_event(app, "main", event);
    EXPECT_TRUE(app.log().empty());
  }
  for (bool hide_fails : {false, true}) {
    SCOPED_TRACE(hide_fails);
    // The refusal stays installed afterwards, which is harmless because this is the loop's last
    // pass.
    if (hide_fails) app.fail("hide_window");
    app.window("main")->visible = true;
    host::WindowEvent close{K::close_requested, false};
    on_window_event(app, "main", close);
    EXPECT_TRUE(close.prevent_close);
    // Hidden when the hide succeeds, still visible when it fails; the site view survives either
    // way.
    EXPECT_EQ(app.window("main")->visible, hide_fails);
    EXPECT_NE(app.view("mirel"), nullptr);
  }
}

// A second launch always brings the window forward, even when it also passes --hidden, and
// whatever its working folder.
TEST(SecondInstance, ShowsTheWindowWhateverItsArguments) {
  RecordingApp app;
  app.args.push_back("--hidden");
  ASSERT_TRUE(setup_shell(app));
  app.window("main")->minimized = true;
  on_second_instance(app, {"/usr/bin/mirelkin", "--hidden"}, "/home/u");
  EXPECT_TRUE(app.window("main")->visible);
  EXPECT_FALSE(app.window("main")->minimized);
  EXPECT_EQ(app.log().back(), "focus_window main");
}

// Four facilities in this order; start at login passes --hidden, so such a start builds the window
// hidden. The shared state starts with no links and with "mirel" as the active view.
TEST(Builder, RegistersFacilitiesStateAndHandlers) {
  host::AppBuilder builder = make_app_builder();
  using F = host::AppBuilder::Facility;
  EXPECT_EQ(builder.facilities,
            (std::vector<F>{F::single_instance, F::notifications, F::opener, F::autostart}));
  EXPECT_EQ(builder.autostart_arguments, std::vector<std::string>{"--hidden"});
  EXPECT_TRUE(builder.second_instance_handler && builder.invoke && builder.window_event &&
              builder.setup_hook);
  ASSERT_NE(builder.states.get<Links>(), nullptr);
  EXPECT_TRUE(builder.states.get<Links>()->links.empty());
  ASSERT_NE(builder.states.get<Active>(), nullptr);
  EXPECT_EQ(builder.states.get<Active>()->label, "mirel");
}

}  // namespace
}  // namespace mirelkin::shell
