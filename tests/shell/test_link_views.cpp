/*
 * Drives opening stored links as views beside the rail. The LinkViews fixture fills the recording
 * app's Links state directly, calls open_link_by_id or the open_link command, and then checks the
 * recorded host calls in log(), each view's spec, position and size, the Active label, and what
 * was handed to the system opener in app.opened. Free-standing tables pin the id grammar of
 * parse_link_id and the badge count read from page titles. The race test runs open_link and
 * set_links as threaded tasks and uses the before_add_view hook to hold the opening at the moment
 * it adds the view.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "src/downloads.h"
#include "src/link_views.h"
#include "src/links.h"
#include "src/views.h"
#include "tests/support/recording_app.h"

namespace mirelkin::shell {
namespace {

using testing::RecordingApp;

// A 1000x700 main window at scale 1.0 holding "rail" and "mirel". The stored list covers a
// repeated id, the minimum id, an ftp address, an unparsable address, an upper-case scheme and a
// browser link whose address needs escaping.
struct LinkViews : ::testing::Test {
  RecordingApp app;
  void SetUp() override {
    app.add_window("main", {1000, 700}, 1.0);
    app.add_view("main", "rail");
    app.add_view("main", "mirel");
    // The minimum is written as -9223372036854775807 - 1 because 9223372036854775808 on its own
    // does not fit a signed 64-bit literal. Id 8 appears twice, first as "browser", so tests can
    // check which entry wins.
    store({{7, "Seven", "https://seven.example/a", "", "", "app", false},
           {-9223372036854775807 - 1, "Min", "https://min.example/", "", "", "", false},
           {8, "Browser", "https://b.example/x?q=1", "", "", "browser", false},
           {8, "Second eight", "https://other.example/", "", "", "app", false},
           {9, "Ftp", "ftp://files.example/", "", "", "app", false},
           {10, "Bad", "https://[::1", "", "", "app", false},
           {11, "Upper", "HTTPS://UP.EXAMPLE/", "", "", "app", false},
           {12, "Quoted", "https://q.example/a b\"c\x01' & x", "", "", "browser", false}});
    // Tests then see only the host calls they cause, not those made while building the fixture.
    app.clear_log();
  }
  // Swaps the list in under the Links mutex. Because it bypasses set_links, no rail drawing,
  // layout or tray change follows.
  void store(std::vector<Link> links) {
    Links* state = app.app_state<Links>();
    std::lock_guard lock(state->mutex);
    state->links = std::move(links);
  }
  // Reads the label under Active's own mutex, since in the threaded test a worker can change it at
  // the same time.
  std::string active() {
    Active* a = app.app_state<Active>();
    std::lock_guard lock(a->mutex);
    return a->label;
  }
};

// Accepted: one optional sign, then ASCII decimal digits (leading zeros are fine), inside the full
// int64 range with both ends included. Rejected: surrounding space, a second sign, a hex prefix,
// underscores, digits outside ASCII, and anything out of range; all of these yield nullopt.
TEST(ParseLinkId, Grammar) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> id;
  };
  const Row rows[] = {
      {"7", 7},
      {"007", 7},
      {"+7", 7},
      {"-7", -7},
      {"0", 0},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"7a", std::nullopt},
      {"++7", std::nullopt},
      {"+-7", std::nullopt},
      {"0x7", std::nullopt},
      {"1_000", std::nullopt},
      {"\xD9\xA7", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_link_id(row.text), row.id);
  }
}

// Each id either fails the grammar, names no stored link ("404"), or names a link that must not
// open: 9 is ftp and 10 does not parse. "Mirel" and "bm-7" are not numbers, and "Mirel" differs in
// case from the site label. None of them records anything.
TEST_F(LinkViews, IdsThatOpenNothing) {
  for (const char* id : {"", "7 ", " 7", "7a", "+", "-", "++7", "0x7", "9223372036854775808", "404", "9",
                         "10", "Mirel", "bm-7"}) {
    SCOPED_TRACE(id);
    open_link_by_id(app, id);
    EXPECT_TRUE(app.log().empty());
  }
}

// Even with an empty list, the id "mirel" brings the site view forward. It becomes active and
// visible, the bm-7 that was active is hidden, and focusing the main window is the last call.
TEST_F(LinkViews, SiteIdActivatesSiteView) {
  store({});
  app.add_view("main", "bm-7");
  activate_view(app, "bm-7");
  app.clear_log();
  open_link_by_id(app, "mirel");
  EXPECT_EQ(active(), "mirel");
  EXPECT_TRUE(app.view("mirel")->visible);
  EXPECT_FALSE(app.view("bm-7")->visible);
  EXPECT_EQ(app.log().back(), "focus_window main");
}

TEST_F(LinkViews, NewViewCreatedLaidOutActivated) {
  // All three spellings parse to 7, so only the first call creates bm-7 and the others find it.
  // The count check at the end confirms a single add.
  for (const char* id : {"7", "007", "+7"}) {
    SCOPED_TRACE(id);
    open_link_by_id(app, id);
  }
  EXPECT_EQ(app.view_labels(), (std::vector<std::string>{"rail", "mirel", "bm-7"}));
  testing::RecordedView* v = app.view("bm-7");
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(std::holds_alternative<url::Url>(v->spec.address));
  EXPECT_EQ(std::get<url::Url>(v->spec.address).href(), "https://seven.example/a");
  EXPECT_FALSE(v->spec.host_file_drop);
  EXPECT_FALSE(v->spec.init_script.has_value());
  EXPECT_TRUE(v->spec.on_navigation);
  EXPECT_TRUE(v->spec.on_new_window && v->spec.on_title_changed && v->spec.on_download);
  // Laid out beside the rail, which is 64 wide while links are stored.
  EXPECT_EQ(v->position, (host::LogicalPosition{64, 0}));
  // The width is the 1000 window width minus the 64 of the rail, so 936. The height is the full
  // 700.
  EXPECT_EQ(v->size, (host::LogicalSize{936, 700}));
  EXPECT_TRUE(v->visible);
  EXPECT_FALSE(app.view("mirel")->visible);
  EXPECT_EQ(active(), "bm-7");
  // The rail learns which link is active, with the id passed as a quoted string.
  EXPECT_EQ(app.view("rail")->scripts.back(), "window.railActive && window.railActive(\"7\")");
  std::vector<std::string> log = app.log();
  // at() gives the index of the first matching entry, or log.size() when the entry is absent.
  auto at = [&](const std::string& e) { return std::find(log.begin(), log.end(), e) - log.begin(); };
  // The required order is: add the child view, set its bounds, show it, and only then unminimize
  // the window.
  EXPECT_LT(at("add_child_webview main bm-7"), at("set_webview_bounds bm-7"));
  EXPECT_LT(at("set_webview_bounds bm-7"), at("show_webview bm-7"));
  EXPECT_LT(at("show_webview bm-7"), at("unminimize_window main"));
  EXPECT_EQ(std::count(log.begin(), log.end(), "add_child_webview main bm-7"), 1);
}

// Opening again only brings the view forward. The changed stored address never reaches it: there
// is no navigation and no second add.
TEST_F(LinkViews, ExistingViewNotReloaded) {
  open_link_by_id(app, "7");
  store({{7, "Seven", "https://moved.example/", "", "", "app", false}});
  app.clear_log();
  open_link_by_id(app, "7");
  EXPECT_EQ(std::get<url::Url>(app.view("bm-7")->spec.address).href(), "https://seven.example/a");
  EXPECT_TRUE(app.view("bm-7")->navigations.empty());
  for (const std::string& e : app.log()) EXPECT_FALSE(e.starts_with("add_child_webview")) << e;
}

// A label is "bm-" followed by the decimal id, so the minimum id yields a doubled minus.
TEST_F(LinkViews, MinimumIdLabel) {
  open_link_by_id(app, "-9223372036854775808");
  EXPECT_NE(app.view("bm--9223372036854775808"), nullptr);
}

// With two entries for 8, the first one ("browser") decides. Although a bm-8 view exists, it is
// neither shown nor focused; the open is the only host call.
TEST_F(LinkViews, FirstOfDuplicateIdsBrowserOpensSerializedAddress) {
  app.add_view("main", "bm-8");
  open_link_by_id(app, "8");
  EXPECT_EQ(app.opened, std::vector<std::string>{"https://b.example/x?q=1"});
  EXPECT_EQ(app.log(), std::vector<std::string>{"open https://b.example/x?q=1"});  // no view brought forward
}

TEST_F(LinkViews, BrowserLinkHandsOverTheParsersForm) {
  // Quotes, spaces and control characters of a stored address never reach
  // the handler raw.
  open_link_by_id(app, "12");
  ASSERT_EQ(app.opened.size(), 1u);
  // The parser's serialized form is what gets handed over. Here space becomes %20, the double
  // quote %22 and byte 1 %01, while the apostrophe and & pass through unchanged.
  EXPECT_EQ(app.opened[0], "https://q.example/a%20b%22c%01'%20&%20x");
}

TEST_F(LinkViews, SchemeAndParseFailuresOpenNothing) {
  // The ftp link and the unparsable address record nothing at all.
  open_link_by_id(app, "9");
  open_link_by_id(app, "10");
  EXPECT_TRUE(app.log().empty());
  open_link_by_id(app, "11");  // upper-case scheme parses to https
  ASSERT_NE(app.view("bm-11"), nullptr);
  // Both the scheme and the host come out in lower case in the view's address.
  EXPECT_EQ(std::get<url::Url>(app.view("bm-11")->spec.address).href(), "https://up.example/");
}

TEST_F(LinkViews, NoWindowOrRefusedAddDoesNothingMore) {
  // This app has no "main" window, so the opening stops before any host call.
  RecordingApp bare;
  bare.add_view("x", "rail");
  {
    Links* state = bare.app_state<Links>();
    // No lock is taken, because this app is never shared with another thread.
    state->links = {{7, "", "https://s.example/", "", "", "app", false}};
  }
  open_link_by_id(bare, "7");
  EXPECT_TRUE(bare.log().empty());

  // When the add is refused, the add is the only call recorded: the view is not laid out, not
  // shown, and the active label stays "mirel".
  app.fail("add_child_webview:bm-7");
  open_link_by_id(app, "7");
  EXPECT_EQ(app.log(), std::vector<std::string>{"add_child_webview main bm-7"});
  EXPECT_EQ(active(), "mirel");
}

// An opening of link 7 and a set_links call that removes it, on worker
// threads: the opening is held where it adds the view, while the call gets
// every chance to show its list meanwhile. However they end, the view of the
// removed link is not left open, nor on screen.
TEST_F(LinkViews, AViewOfALinkRemovedWhileItOpensIsNotLeftOpen) {
  // In threaded mode spawn_task runs each task on a worker thread, and join_tasks waits for all of
  // them.
  app.task_mode = RecordingApp::TaskMode::threaded;
  std::mutex m;
  std::condition_variable cv;
  bool adding = false;
  bool stored = false;
  // The hook fires only for bm-7. It first signals that the add has been reached, then waits up to
  // 300 ms for set_links to finish.
  app.before_add_view = [&](std::string_view, const std::string& label) {
    if (label != "bm-7") return;
    std::unique_lock lock(m);
    adding = true;
    cv.notify_all();
    // Where opening and showing are ordered the call cannot show its list
    // first, and this wait runs out; the outcome checked below does not
    // depend on how long it lasts.
    cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return stored; });
  };
  std::shared_ptr<testing::Answer> opened;
  host::Invocation open = RecordingApp::invocation("open_link", {{"id", "7"}}, opened, "rail");
  app.spawn_task([this, open]() mutable { open_link(app, open); });
  {
    std::unique_lock lock(m);
    // Holds back the set_links task until the opening is inside its add, so the removal starts
    // while the opening is still in flight. The 10 s bound keeps a stall from hanging the run.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return adding; }));
  }
  // The replacement list keeps only the second id-8 entry and drops link 7.
  const nlohmann::json without_seven = nlohmann::json::array({{{"id", 8},
                                                               {"name", "Second eight"},
                                                               {"url", "https://other.example/"},
                                                               {"color", ""},
                                                               {"letter", ""},
                                                               {"open_in", "app"}}});
  std::shared_ptr<testing::Answer> replaced;
  host::Invocation replace = RecordingApp::invocation("set_links", {{"links", without_seven}}, replaced);
  // stored is set only after set_links returns, which ends the hook's wait if the opening is still
  // held.
  app.spawn_task([&, replace]() mutable {
    set_links(app, replace);
    std::lock_guard lock(m);
    stored = true;
    cv.notify_all();
  });
  app.join_tasks();

  // Both commands must succeed, whatever order they actually ran in.
  EXPECT_TRUE(opened->ok);
  EXPECT_TRUE(replaced->ok);
  EXPECT_EQ(app.view("bm-7"), nullptr) << "the view of the removed link is still open";
  EXPECT_EQ(active(), "mirel");
  EXPECT_TRUE(app.view("mirel")->visible);
}

// A known id opens its view. An unknown id like "nope" still answers ok with a null value. An id
// given as an integer instead of a string answers with the argument error text.
TEST_F(LinkViews, OpenLinkCommand) {
  std::shared_ptr<testing::Answer> answer;
  host::Invocation inv = RecordingApp::invocation("open_link", {{"id", "7"}}, answer, "rail");
  open_link(app, inv);
  EXPECT_TRUE(answer->ok);
  EXPECT_NE(app.view("bm-7"), nullptr);
  inv = RecordingApp::invocation("open_link", {{"id", "nope"}}, answer, "rail");
  open_link(app, inv);
  EXPECT_TRUE(answer->ok);
  EXPECT_TRUE(answer->value.is_null());
  inv = RecordingApp::invocation("open_link", {{"id", 7}}, answer, "rail");
  open_link(app, inv);
  EXPECT_EQ(answer->value,
            "invalid args `id` for command `open_link`: invalid type: integer `7`, expected a string");
}

// The count is accepted only at the start of the title, after any white space the row names list.
// It takes one optional "+", ASCII digits, and then optional trailing "+" signs and white space
// before ")". A missing ")" is accepted only when nothing follows the digits. Values above uint32
// max, and every other shape, give 0.
TEST(BadgeCount, Titles) {
  struct Row {
    const char* name;
    std::string title;
    std::uint32_t count;
  };
  const Row rows[] = {
      {"plain", "(3) Inbox", 3},
      {"plus after", "(99+) Chat", 99},
      {"plusses after", "(99++) Chat", 99},
      {"spaces inside", "( 12 ) Mail", 12},
      {"leading plus", "(+7)", 7},
      {"spaces before", "   (5) Mail", 5},
      {"no-break space before", "\xC2\xA0(5)", 5},
      {"ideographic space and tab", "\xE3\x80\x80\t(6)", 6},
      {"line separator inside",
       "(\xE2\x80\xA8"
       "8\xE2\x80\xA9)",
       8},
      {"narrow no-break space inside", "(9\xE2\x80\xAF)", 9},
      {"no closing", "(3", 3},
      {"no closing, words", "(3 Inbox", 0},
      {"uncovered space stays", "(12 +)", 0},
      {"minus", "(-7)", 0},
      {"separator", "(1,234)", 0},
      {"double paren", "((3))", 0},
      {"empty", "()", 0},
      {"plus alone", "(+)", 0},
      {"two leading plusses", "(++3)", 0},
      {"largest", "(4294967295)", 4294967295u},
      {"out of range", "(4294967296)", 0},
      {"far out of range", "(99999999999999999999)", 0},
      {"not at start", "Inbox (3)", 0},
      {"empty title", "", 0},
      {"zero-width space is not white space", "\xE2\x80\x8B(4)", 0},
      {"Arabic digit", "(\xD9\xA3)", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(badge_count_from_title(row.title), row.count);
  }
}

// The handler sends a count on every title change, including 0 when the title loses its count, so
// the rail badge gets cleared.
TEST_F(LinkViews, TitleHandlerSendsCountEveryTime) {
  open_link_by_id(app, "7");
  testing::RecordedView* v = app.view("bm-7");
  auto on_title = v->spec.on_title_changed;
  on_title(app, "bm-7", "(4) Chat");
  on_title(app, "bm-7", "Chat");
  std::vector<std::string> scripts = app.view("rail")->scripts;
  ASSERT_GE(scripts.size(), 2u);
  EXPECT_EQ(scripts[scripts.size() - 2], "window.setBadge && window.setBadge(\"7\", 4)");
  EXPECT_EQ(scripts.back(), "window.setBadge && window.setBadge(\"7\", 0)");
}

// http, https, mailto and tel are handed to the system opener in serialized form, and every other
// scheme is dropped. In no case is a view created: the labels stay at two.
TEST_F(LinkViews, NewWindowPolicy) {
  struct Row {
    const char* address;
    const char* opened;
  };
  const Row rows[] = {
      {"https://x.example/a b", "https://x.example/a%20b"},
      {"http://x.example/", "http://x.example/"},
      {"mailto:a@b.example", "mailto:a@b.example"},
      {"tel:+60123", "tel:+60123"},
      {"about:blank", nullptr},
      {"javascript:alert(1)", nullptr},
      {"ftp://x.example/", nullptr},
      {"file:///etc/passwd", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    app.opened.clear();
    auto address = url::parse(row.address);
    ASSERT_TRUE(address.has_value());
    link_new_window_policy(app, *address);
    if (row.opened != nullptr) {
      EXPECT_EQ(app.opened, std::vector<std::string>{row.opened});
    } else {
      EXPECT_TRUE(app.opened.empty());
    }
    EXPECT_EQ(app.view_labels().size(), 2u);
  }
}

// True lets the view navigate itself. For mailto and tel the policy answers false and opens the
// address through the system instead.
TEST_F(LinkViews, NavigationGoesAnywhereButHandsMailAndTelephoneToTheSystem) {
  struct Row {
    const char* address;
    bool allowed;
    const char* opened;
  };
  // The host refuses on its own what the engine would hand to the system
  // (ftp, file, unknown schemes); the policy only has to say what it opens.
  const Row rows[] = {
      {"https://anywhere.example/a", true, nullptr},
      {"http://x.example/", true, nullptr},
      {"about:blank", true, nullptr},
      {"mailto:a@b.example", false, "mailto:a@b.example"},
      {"tel:+60123", false, "tel:+60123"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    app.opened.clear();
    auto address = url::parse(row.address);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(link_navigation_policy(app, *address), row.allowed);
    if (row.opened != nullptr) {
      EXPECT_EQ(app.opened, std::vector<std::string>{row.opened});
    } else {
      EXPECT_TRUE(app.opened.empty());
    }
  }
}

}  // namespace
}  // namespace mirelkin::shell
