/*
 * Tests the shell's view layout, view switching, rail scripting, rail ids and main-window
 * restoring against a RecordingApp that records what the shell asks of the host. Each test builds
 * a fresh RecordingApp, places windows and views directly with add_window and add_view, seeds
 * shared state under its own mutex where needed, calls one shell function and then reads recorded
 * bounds, visibility, focus counts, scripts or the ordered log. Failures are injected by name with
 * fail, either for every call of an operation or as "op:label" for a single view.
 */
#include <gtest/gtest.h>

#include "src/links.h"
#include "src/views.h"
#include "tests/support/recording_app.h"

namespace mirelkin::shell {
namespace {

using testing::RecordingApp;

// Replaces the whole link list at once under the Links state's mutex, so a layout sees either no
// links or exactly the given ones.
void store_links(RecordingApp& app, std::vector<Link> links) {
  Links* state = app.app_state<Links>();
  std::lock_guard lock(state->mutex);
  state->links = std::move(links);
}

Link link(std::int64_t id, std::string open_in = "app") {
  return Link{
      id, "L" + std::to_string(id), "https://example.org/" + std::to_string(id), "#123", "L", open_in, false};
}

// Copies the label out under the Active state's mutex, so the tests can compare what activate_view
// stored.
std::string active_label(RecordingApp& app) {
  Active* active = app.app_state<Active>();
  std::lock_guard lock(active->mutex);
  return active->label;
}

// The rail sits at the origin and the content views start where it ends and share its height.
TEST(LayoutViews, BoundsFollowSizeScaleAndLinks) {
  struct Row {
    const char* name;
    host::PhysicalSize size;
    double scale;
    bool links;
    host::LogicalSize rail;
    host::LogicalPosition content_at;
    host::LogicalSize content;
  };
  // Worked rows: 1920x1230 physical at scale 1.5 is 1280x820 logical, so a 64-wide rail leaves
  // 1280-64=1216 for content at x=64. A 40-wide window would leave -24, and the expected width is
  // 1.0, which is also the width at zero size with no rail. Without links the rail is 0 wide and
  // content fills the window.
  const Row rows[] = {
      {"no links", {1280, 820}, 1.0, false, {0, 820}, {0, 0}, {1280, 820}},
      {"links at 1.5", {1920, 1230}, 1.5, true, {64, 820}, {64, 0}, {1216, 820}},
      {"window 40 wide", {40, 600}, 1.0, true, {64, 600}, {64, 0}, {1.0, 600}},
      {"zero size with links", {0, 0}, 1.0, true, {64, 0}, {64, 0}, {1.0, 0}},
      {"zero size without links", {0, 0}, 2.0, false, {0, 0}, {0, 0}, {1.0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingApp app;
    app.add_window("main", row.size, row.scale);
    app.add_view("main", "rail");
    app.add_view("main", "mirel");
    // bm-7 is hidden before the layout, so each row also checks that a hidden view gets the same
    // content bounds as the visible one.
    app.add_view("main", "bm-7");
    (void)app.hide_webview("bm-7");
    if (row.links) store_links(app, {link(7)});
    layout_views(app);
    EXPECT_EQ(app.view("rail")->position, (host::LogicalPosition{0, 0}));
    EXPECT_EQ(app.view("rail")->size, row.rail);
    for (const char* label : {"mirel", "bm-7"}) {
      SCOPED_TRACE(label);
      EXPECT_EQ(app.view(label)->position, row.content_at);
      EXPECT_EQ(app.view(label)->size, row.content);
      // Exactly one bounds request per view per layout call.
      EXPECT_EQ(app.view(label)->bounds_requests, 1);
    }
  }
}

TEST(LayoutViews, NothingWithoutWindowOrSize) {
  for (const char* failure : {"", "window_inner_size", "window_scale_factor"}) {
    SCOPED_TRACE(failure);
    RecordingApp app;
    // The first row adds no main window at all. The other rows add it and make one of the two size
    // queries fail, and in every case no view may receive bounds.
    if (*failure != 0) {
      app.add_window("main");
      app.fail(failure);
    }
    app.add_view("main", "mirel");
    layout_views(app);
    EXPECT_EQ(app.view("mirel")->bounds_requests, 0);
  }
}

// Only the rail's bounds call is refused, and mirel must still get its one request, so layout
// keeps going after a failed call.
TEST(LayoutViews, FailedRequestDoesNotStopTheOthers) {
  RecordingApp app;
  app.add_window("main");
  app.add_view("main", "rail");
  app.add_view("main", "mirel");
  app.fail("set_webview_bounds:rail");
  layout_views(app);
  EXPECT_EQ(app.view("mirel")->bounds_requests, 1);
}

// Four views in "main", with only the rail hidden. The log is cleared, so a test sees only what
// activate_view asked.
struct Fixture {
  RecordingApp app;
  Fixture() {
    app.add_window("main");
    for (const char* label : {"rail", "mirel", "bm-7", "bm-42"}) app.add_view("main", label);
    (void)app.hide_webview("rail");  // the rail's visibility is never touched
    app.clear_log();
  }
};

// bm-99 names no existing view: nothing becomes visible, yet Active still takes the label and the
// rail is told "99". bm-bm-5 shows the rail id losing every leading "bm-". Focus is requested
// once, and only for the view that is shown.
TEST(ActivateView, ShowsOneHidesOthersAndTellsTheRail) {
  struct Row {
    const char* label;
    std::vector<std::string> visible;
    const char* script;
  };
  const Row rows[] = {
      {"bm-42", {"bm-42"}, "window.railActive && window.railActive(\"42\")"},
      {"mirel", {"mirel"}, "window.railActive && window.railActive(\"mirel\")"},
      {"bm-99", {}, "window.railActive && window.railActive(\"99\")"},
      {"bm-bm-5", {}, "window.railActive && window.railActive(\"5\")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Fixture f;
    activate_view(f.app, row.label);
    for (const char* label : {"mirel", "bm-7", "bm-42"}) {
      // A view should be visible exactly when the row lists it.
      bool expected = std::find(row.visible.begin(), row.visible.end(), label) != row.visible.end();
      EXPECT_EQ(f.app.view(label)->visible, expected) << label;
      EXPECT_EQ(f.app.view(label)->focus_requests, expected ? 1 : 0) << label;
    }
    // activate_view must leave the rail's own visibility alone; the fixture hid it so that a stray
    // show would be seen.
    EXPECT_FALSE(f.app.view("rail")->visible);
    EXPECT_EQ(active_label(f.app), row.label);
    EXPECT_EQ(f.app.view("rail")->scripts, std::vector<std::string>{row.script});
  }
}

TEST(ActivateView, ShowsBeforeFocusAndSwitchesBeforeTheRailScript) {
  Fixture f;
  activate_view(f.app, "bm-42");
  std::vector<std::string> log = f.app.log();
  // Index of an entry in the log. A missing entry yields the log's size, so it counts as coming
  // after every recorded one.
  auto at = [&](const std::string& entry) { return std::find(log.begin(), log.end(), entry) - log.begin(); };
  EXPECT_LT(at("show_webview bm-42"), at("focus_webview bm-42"));
  EXPECT_LT(at("hide_webview mirel"), at("eval rail window.railActive && window.railActive(\"42\")"));
}

// Without a window labelled "main", activate_view changes nothing. Active keeps the "mirel" it was
// created with, no script is sent, and mirel stays hidden.
TEST(ActivateView, NothingWithoutMainWindow) {
  RecordingApp app;
  app.add_view("other", "rail");
  app.add_view("other", "mirel");
  (void)app.hide_webview("mirel");
  activate_view(app, "bm-42");
  EXPECT_EQ(active_label(app), "mirel");
  EXPECT_TRUE(app.view("rail")->scripts.empty());
  EXPECT_FALSE(app.view("mirel")->visible);
}

// eval_script records its entry before looking up the view, so an empty log shows that the shell
// never called it once no rail view existed.
TEST(EvalInRail, DroppedWithoutRail) {
  RecordingApp app;
  app.add_window("main");
  app.add_view("main", "mirel");
  eval_in_rail(app, "x()");
  EXPECT_TRUE(app.view("mirel")->scripts.empty());
  EXPECT_TRUE(app.log().empty());
}

// The rail is found even though it lives in a window other than "main".
TEST(EvalInRail, RailInAnyWindow) {
  RecordingApp app;
  app.add_view("elsewhere", "rail");
  eval_in_rail(app, "x()");
  EXPECT_EQ(app.view("rail")->scripts, std::vector<std::string>{"x()"});
}

// Only a leading "bm-" is removed, and removal repeats: "bm--7" loses one prefix and keeps "-7",
// "bm-bm-3" becomes "3", and "xbm-3" is untouched because its prefix does not lead.
TEST(RailId, StripsEveryLeadingPrefix) {
  EXPECT_EQ(rail_id("mirel"), "mirel");
  EXPECT_EQ(rail_id("bm-42"), "42");
  EXPECT_EQ(rail_id("bm--7"), "-7");
  EXPECT_EQ(rail_id("bm-bm-3"), "3");
  EXPECT_EQ(rail_id("xbm-3"), "xbm-3");
}

// Unminimize and show both fail, yet focus is still requested. Each window operation records
// before its failure check, so all three entries appear in order.
TEST(ShowMainWindow, RestoresShowsFocusesEvenAfterFailures) {
  RecordingApp app;
  app.add_window("main");
  app.window("main")->visible = false;
  app.window("main")->minimized = true;
  app.fail("unminimize_window");
  app.fail("show_window");
  show_main_window(app);
  EXPECT_EQ(app.log(),
            (std::vector<std::string>{"unminimize_window main", "show_window main", "focus_window main"}));
}

// Window operations log even for an unknown label, so an empty log means show_main_window made no
// call at all.
TEST(ShowMainWindow, NothingWithoutWindow) {
  RecordingApp app;
  show_main_window(app);
  EXPECT_TRUE(app.log().empty());
}

}  // namespace
}  // namespace mirelkin::shell
