/*
 * Covers the link list from its JSON argument to what the shell shows. read_links parses the
 * "links" value into Link records, with error texts checked word for word; filter_links keeps only
 * http(s) entries up to a cap; links_json produces the text the rail script draws. The SetLinks
 * fixture sends set_links through a recorded invocation and checks the stored list, the rail
 * drawing, the rail width and layout, the tray menu and which link views get closed. The last
 * three tests run calls on threads and require that the rail's final drawing matches the list left
 * stored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

#include "lib/text/json_string.h"
#include "src/links.h"
#include "src/tray.h"
#include "src/views.h"
#include "tests/support/recording_app.h"

namespace mirelkin::shell {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::RecordingApp;

json entry(std::int64_t id, std::string url = "", std::string open_in = "app") {
  if (url.empty()) url = "https://example.org/" + std::to_string(id);
  return {{"id", id},      {"name", "N" + std::to_string(id)},
          {"url", url},    {"color", "#abc"},
          {"letter", "N"}, {"open_in", open_in}};
}

// The rail script that draws `links`.
std::string render_script(const std::vector<Link>& links) {
  // The guard makes the script do nothing while the rail page has no renderLinks defined.
  return "window.renderLinks && window.renderLinks(" + links_json(links) + ")";
}

// Keeps only the link drawings, since the rail also receives railActive and setBadge scripts.
std::vector<std::string> render_scripts(const std::vector<std::string>& scripts) {
  std::vector<std::string> out;
  for (const std::string& s : scripts) {
    if (s.starts_with("window.renderLinks")) out.push_back(s);
  }
  return out;
}

// Every row is rejected, and the message names the first fault found. Ids beyond the u64 range,
// below i64, or written with a fraction or exponent are read as floating point, so the message
// names a float; 1e2 is reported as 100.0. Missing fields are reported in field order, but type
// faults found while reading keys in byte order come before any missing key. In the array form,
// element types are checked before the length is judged, and the first bad entry decides.
TEST(ReadLinks, FailureTexts) {
  struct Row {
    const char* name;
    const char* links;  // JSON text of the "links" value
    const char* message;
  };
  const Row rows[] = {
      {"not an array", R"({"a":1})", "invalid type: map, expected a sequence"},
      {"null list", "null", "invalid type: null, expected a sequence"},
      {"entry a string", R"(["x"])", "invalid type: string \"x\", expected struct Link"},
      {"entry a number", "[7]", "invalid type: integer `7`, expected struct Link"},
      {"id 2^63", R"([{"id":9223372036854775808}])",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"id u64 max", R"([{"id":18446744073709551615}])",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"id beyond u64", R"([{"id":18446744073709551616}])",
       "invalid type: floating point `18446744073709551616.0`, expected i64"},
      {"id below i64", R"([{"id":-9223372036854775809}])",
       "invalid type: floating point `-9223372036854775808.0`, expected i64"},
      {"id fraction", R"([{"id":1.5}])", "invalid type: floating point `1.5`, expected i64"},
      {"id exponent", R"([{"id":1e2}])", "invalid type: floating point `100.0`, expected i64"},
      {"id quoted", R"([{"id":"1"}])", "invalid type: string \"1\", expected i64"},
      {"id bool", R"([{"id":false}])", "invalid type: boolean `false`, expected i64"},
      {"id null", R"([{"id":null}])", "invalid type: null, expected i64"},
      {"id array", R"([{"id":[]}])", "invalid type: sequence, expected i64"},
      {"id object", R"([{"id":{}}])", "invalid type: map, expected i64"},
      {"name number", R"([{"name":1}])", "invalid type: integer `1`, expected a string"},
      {"url null", R"([{"url":null}])", "invalid type: null, expected a string"},
      {"color array", R"([{"color":[]}])", "invalid type: sequence, expected a string"},
      {"letter bool", R"([{"letter":true}])", "invalid type: boolean `true`, expected a string"},
      {"open_in object", R"([{"open_in":{}}])", "invalid type: map, expected a string"},
      {"shared null", R"([{"shared":null}])", "invalid type: null, expected a boolean"},
      {"shared text", R"([{"shared":"true"}])", "invalid type: string \"true\", expected a boolean"},
      {"missing id", R"([{"name":"n","url":"u","color":"c","letter":"l","open_in":"app"}])",
       "missing field `id`"},
      {"missing letter", R"([{"id":1,"name":"n","url":"u","color":"c","open_in":"app"}])",
       "missing field `letter`"},
      {"missing several: first in field order", R"([{"id":1,"color":"c"}])", "missing field `name`"},
      // Keys are read in byte order: color, id, letter, name, open_in, shared, url.
      {"byte order: color before id", R"([{"id":"x","color":1}])",
       "invalid type: integer `1`, expected a string"},
      {"byte order: shared before url", R"([{"url":1,"shared":1}])",
       "invalid type: integer `1`, expected a boolean"},
      {"fault before missing key", R"([{"url":5}])", "invalid type: integer `5`, expected a string"},
      {"array of 5", R"([[1,"n","u","c","l"]])", "invalid length 5, expected struct Link with 7 elements"},
      {"empty array", R"([[]])", "invalid length 0, expected struct Link with 7 elements"},
      {"array of 8", R"([[1,"n","u","c","l","app",true,0]])",
       "invalid length 8, expected fewer elements in array"},
      {"type before length, short", R"([[1,"n",2]])", "invalid type: integer `2`, expected a string"},
      {"type before length, long", R"([[1,"n","u","c","l","app",null,0]])",
       "invalid type: null, expected a boolean"},
      {"second entry bad", R"([[1,"n","u","c","l","app"],{"id":2.5}])",
       "invalid type: floating point `2.5`, expected i64"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto links = read_links(json::parse(row.links));
    ASSERT_FALSE(links.has_value());
    EXPECT_EQ(links.error(), row.message);
  }
}

TEST(ReadLinks, ObjectAndArrayForms) {
  auto links = read_links(json::parse(R"([
    {"url":"https://a/","id":-3,"name":"A","color":"c","letter":"l","open_in":"app","extra":[1,{"x":null}]},
    {"id":4,"name":"B","url":"first","url":"https://b/","color":"c","letter":"l","open_in":"browser","shared":true},
    [5,"C","http://c/","c","l","x"],
    [6,"D","http://d/","c","l","app",true]
  ])"));
  ASSERT_TRUE(links.has_value()) << links.error();
  std::vector<Link> expected = {
      {-3, "A", "https://a/", "c", "l", "app", false},
      {4, "B", "https://b/", "c", "l", "browser", true},
      {5, "C", "http://c/", "c", "l", "x", false},
      {6, "D", "http://d/", "c", "l", "app", true},
  };
  EXPECT_EQ(*links, expected);
  // Both ends of the int64 range come through the array form exactly.
  auto extremes = read_links(
      json::parse(R"([[9223372036854775807,"","","","",""],[-9223372036854775808,"","","","",""]])"));
  ASSERT_TRUE(extremes.has_value());
  EXPECT_EQ((*extremes)[0].id, INT64_MAX);
  EXPECT_EQ((*extremes)[1].id, INT64_MIN);
}

TEST(FilterLinks, SchemesAndCap) {
  std::vector<Link> input;
  for (const char* url :
       {"HTTPS://up.example/", "ftp://x/", "", "https:/x", "http://", "https://", "javascript:1"}) {
    input.push_back({static_cast<std::int64_t>(input.size()), "", url, "", "", "", false});
  }
  for (int i = 0; i < 70; ++i)
    input.push_back({100 + i, "", "https://e.example/" + std::to_string(i), "", "", "", false});
  std::vector<Link> kept = filter_links(input);
  ASSERT_EQ(kept.size(), 60u);
  EXPECT_EQ(kept[0].url, "http://");
  EXPECT_EQ(kept[1].url, "https://");
  EXPECT_EQ(kept[2].id, 100);
  EXPECT_EQ(kept[59].id, 157);
}

TEST(LinksJson, CompactWithMinimalEscapes) {
  EXPECT_EQ(links_json({}), "[]");
  std::vector<Link> links = {
      {INT64_MIN, "a\"b\\c\nd/e \xC3\xA9 \xE2\x80\xA8", "https://x/", "\b\t\f\r", "\x01\x1f\x7f", "app",
       true},
      {INT64_MAX, "", "", "", "", "", false},
  };
  EXPECT_EQ(
      links_json(links),
      "[{\"id\":-9223372036854775808,\"name\":\"a\\\"b\\\\c\\nd/e \xC3\xA9 "
      "\xE2\x80\xA8\",\"url\":\"https://x/\","
      "\"color\":\"\\b\\t\\f\\r\",\"letter\":\"\\u0001\\u001f\x7f\",\"open_in\":\"app\",\"shared\":true},"
      "{\"id\":9223372036854775807,\"name\":\"\",\"url\":\"\",\"color\":\"\",\"letter\":\"\",\"open_in\":"
      "\"\","
      "\"shared\":false}]");
  EXPECT_EQ(text::json_string(std::string("\0x", 2)), "\"\\u0000x\"");
}

// The main window holds rail and mirel, and a tray icon with id "main" exists so that set_links
// has a menu to install.
struct SetLinks : ::testing::Test {
  RecordingApp app;
  void SetUp() override {
    app.add_window("main");
    app.add_view("main", "rail");
    app.add_view("main", "mirel");
    host::TrayIconSpec tray;
    tray.id = "main";
    ASSERT_TRUE(app.build_tray_icon(std::move(tray)));
    app.clear_log();
  }
  // Wraps the value as the "links" argument of a set_links invocation and returns the answer it
  // filled.
  std::shared_ptr<Answer> call(json links) {
    std::shared_ptr<Answer> answer;
    host::Invocation inv = RecordingApp::invocation("set_links", {{"links", std::move(links)}}, answer);
    set_links(app, inv);
    return answer;
  }
  std::vector<Link> stored() { return snapshot_links(app); }
  std::string active() {
    Active* a = app.app_state<Active>();
    std::lock_guard lock(a->mutex);
    return a->label;
  }
  const std::vector<std::string>& rail_scripts() { return app.view("rail")->scripts; }
};

// A rejected list leaves the previous list stored and makes no host call at all, not even a rail
// drawing. A call without the key gets its own message.
TEST_F(SetLinks, RejectionStoresAndSendsNothing) {
  ASSERT_TRUE(call(json::array({entry(1)}))->ok);
  app.clear_log();
  auto a = call(json::array({entry(2), json{{"id", 3}, {"shared", nullptr}}}));
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->value, "invalid args `links` for command `set_links`: invalid type: null, expected a boolean");
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].id, 1);
  EXPECT_TRUE(app.log().empty());

  std::shared_ptr<Answer> missing;
  host::Invocation inv = RecordingApp::invocation("set_links", json::object(), missing);
  set_links(app, inv);
  EXPECT_EQ(missing->value,
            "invalid args `links` for command `set_links`: command set_links missing required key links");
}

// An empty list sent while the list is already empty causes a single eval of the rail drawing,
// with no layout or menu work.
TEST_F(SetLinks, EmptyWhileEmptyOnlyRedrawsTheRail) {
  auto a = call(json::array());
  EXPECT_TRUE(a->ok);
  EXPECT_TRUE(a->value.is_null());
  EXPECT_EQ(app.log(), std::vector<std::string>{"eval rail window.renderLinks && window.renderLinks([])"});
}

TEST_F(SetLinks, FirstListWidensRailAndFillsMenu) {
  // The ftp entry is filtered out, so one link is stored. The rail widens from 0 to 64, mirel
  // moves to x = 64, and tray menu entry 4 carries the first link as "bm:1".
  ASSERT_TRUE(call(json::array({entry(1), entry(2, "ftp://no/")}))->ok);
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(app.view("rail")->size.width, 64.0);
  EXPECT_EQ(app.view("mirel")->position.x, 64.0);
  ASSERT_TRUE(app.tray_menu.has_value());
  EXPECT_EQ((*app.tray_menu)[4].id, "bm:1");
  EXPECT_EQ(rail_scripts().back(), "window.renderLinks && window.renderLinks(" + links_json(stored()) + ")");
}

// Change is judged on the parsed, filtered list. An unknown key, or an extra entry that filtering
// drops, counts as no change, while shared, order and name do count. The rail is redrawn every
// time, but the menu install and mirel's bounds only on a change.
TEST_F(SetLinks, ChangeTest) {
  json base = json::array({entry(1), entry(2)});
  ASSERT_TRUE(call(base)->ok);
  struct Row {
    const char* name;
    json links;
    bool changed;
  };
  json shared = base;
  shared[1]["shared"] = true;
  json reordered = json::array({entry(2), entry(1)});
  json name = base;
  name[0]["name"] = "n1";
  json extra_key = base;
  extra_key[0]["unknown"] = {1, 2};
  json dropped_entry = base;
  dropped_entry.push_back(entry(3, "mailto:x"));
  const Row rows[] = {
      {"same", base, false},
      {"extra key only", extra_key, false},
      {"dropped entry only", dropped_entry, false},
      {"shared differs", shared, true},
      {"order differs", reordered, true},
      {"name differs", name, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Resets to the base list first, so every row is compared against the same stored list.
    ASSERT_TRUE(call(base)->ok);
    int installs = app.tray_menu_installs;
    int bounds = app.view("mirel")->bounds_requests;
    std::size_t scripts = rail_scripts().size();
    ASSERT_TRUE(call(row.links)->ok);
    EXPECT_EQ(rail_scripts().size(), scripts + 1);  // always redrawn
    EXPECT_EQ(app.tray_menu_installs, installs + (row.changed ? 1 : 0));
    EXPECT_EQ(app.view("mirel")->bounds_requests, bounds + (row.changed ? 1 : 0));
  }
}

TEST_F(SetLinks, StaleViewsClosedSiteShownFirst) {
  for (const char* label : {"bm-1", "bm-2", "bm-3", "bm-4", "bm-5", "bmx"}) app.add_view("main", label);
  // 1 stays "app"; 2 turns "browser" while on screen; 3 is gone; 4 is "tab" (closed by the first change);
  // 5 appears twice, once as "app".
  ASSERT_TRUE(call(json::array({entry(1), entry(2), entry(3), entry(4, "", "tab"), entry(5, "", "browser"),
                                entry(5)}))
                  ->ok);
  // bm-2 is made active so the test can see what happens when the active view is closed.
  activate_view(app, "bm-2");
  app.clear_log();
  ASSERT_TRUE(call(json::array({entry(1), entry(2, "", "browser"), entry(4, "", "tab"),
                                entry(5, "", "browser"), entry(5)}))
                  ->ok);
  // bm-2 closes because it turned "browser" and bm-3 because its link is gone. bm-5 stays because
  // one of its entries is "app". bmx does not have the bm-<id> form and is left alone.
  EXPECT_EQ(app.view_labels(), (std::vector<std::string>{"rail", "mirel", "bm-1", "bm-5", "bmx"}));
  EXPECT_EQ(active(), "mirel");
  std::vector<std::string> log = app.log();
  auto at = [&](const std::string& e) { return std::find(log.begin(), log.end(), e) - log.begin(); };
  // mirel is shown before the active bm-2 is closed, and every closing comes before the tray menu
  // install.
  EXPECT_LT(at("show_webview mirel"), at("close_webview bm-2"));
  EXPECT_LT(at("close_webview bm-3"), at("set_tray_menu main"));
  // at() returns the log size when the entry is absent, so bm-4 was not closed by this call.
  EXPECT_EQ(at("close_webview bm-4"), std::ssize(log));  // "tab" went with the first change already
  EXPECT_EQ(std::count(log.begin(), log.end(), "show_webview mirel"), 1);  // only for the active one
  EXPECT_TRUE(app.view("mirel")->visible);
}

// Emptying the list closes every link view. bm-1's close fails and it stays listed, yet the call
// answers ok, the active label falls back to mirel, the rail shrinks to 0 and menu entry 4 returns
// to "links".
TEST_F(SetLinks, EmptyingClosesEveryLinkView) {
  ASSERT_TRUE(call(json::array({entry(1), entry(2)}))->ok);
  app.add_view("main", "bm-1");
  app.add_view("main", "bm-2");
  activate_view(app, "bm-1");
  app.fail("close_webview:bm-1");  // a failed close is ignored
  auto a = call(json::array());
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(app.view_labels(), (std::vector<std::string>{"rail", "mirel", "bm-1"}));
  EXPECT_EQ(active(), "mirel");
  EXPECT_EQ(app.view("rail")->size.width, 0.0);
  EXPECT_EQ((*app.tray_menu)[4].id, "links");
}

// Without a main window the call still answers ok and installs the tray menu exactly once.
TEST_F(SetLinks, NoMainWindowStillLaysOutAndRebuildsMenu) {
  RecordingApp bare;
  host::TrayIconSpec tray;
  tray.id = "main";
  ASSERT_TRUE(bare.build_tray_icon(std::move(tray)));
  std::shared_ptr<Answer> answer;
  host::Invocation inv = RecordingApp::invocation("set_links", {{"links", json::array({entry(1)})}}, answer);
  set_links(bare, inv);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(bare.tray_menu_installs, 1);
}

// A failing tray menu install does not fail the call.
TEST_F(SetLinks, TrayFailureIgnored) {
  app.fail("set_tray_menu");
  EXPECT_TRUE(call(json::array({entry(1)}))->ok);
}

// Calls on real worker threads against each other and against readers: each
// call redraws the rail, the stored list is one of the lists sent, and
// nothing deadlocks or tears.
TEST_F(SetLinks, ConcurrentCallsOnWorkerThreads) {
  app.task_mode = RecordingApp::TaskMode::threaded;
  std::vector<json> lists;
  // List k holds k+1 entries with ids 10k through 10k+k, so each list is told apart by its
  // content.
  for (int k = 0; k < 4; ++k) {
    json list = json::array();
    for (int i = 0; i <= k; ++i) list.push_back(entry(10 * k + i));
    lists.push_back(list);
  }
  std::vector<std::shared_ptr<Answer>> answers;
  std::atomic<bool> stop = false;
  // Runs beside the calls, taking snapshots, redoing the layout and switching the active view, for
  // up to 2000 rounds or until stop is set.
  std::thread reader([&] {
    for (int i = 0; i < 2000 && !stop; ++i) {
      std::vector<Link> snap = snapshot_links(app);
      layout_views(app);
      activate_view(app, i % 2 ? "mirel" : "bm-0");
      (void)snap;
    }
  });
  // 25 rounds of the four lists make 100 calls, all spawned before any join.
  for (int round = 0; round < 25; ++round) {
    for (const json& list : lists) {
      std::shared_ptr<Answer> answer;
      host::Invocation inv = RecordingApp::invocation("set_links", {{"links", list}}, answer);
      app.spawn_task([this, inv]() mutable { set_links(app, inv); });
      answers.push_back(answer);
    }
  }
  app.join_tasks();
  stop = true;
  reader.join();
  for (const auto& a : answers) {
    // Each answer must be filled exactly once and succeed.
    EXPECT_EQ(a->count, 1);
    EXPECT_TRUE(a->ok);
  }
  // The reader's activations add railActive scripts; only the link drawings count.
  std::vector<std::string> drawings = render_scripts(rail_scripts());
  // Each call draws the rail exactly once.
  ASSERT_EQ(drawings.size(), answers.size());
  std::vector<Link> final_list = snapshot_links(app);
  EXPECT_EQ(drawings.back(), render_script(final_list));
  bool matches_one = false;
  for (const json& list : lists) matches_one |= *read_links(list) == final_list;
  EXPECT_TRUE(matches_one);
}

// A call that stored its list first but is held inside its rail script while
// a later call stores and shows another list must not leave the rail on its
// own, older list.
TEST_F(SetLinks, OvertakenCallLeavesTheRailOnTheStoredList) {
  // The older list has one link and the newer two, so their drawings differ.
  const json older = json::array({entry(1)});
  const json newer = json::array({entry(2), entry(3)});
  const std::string older_script = render_script(*read_links(older));

  std::mutex m;
  std::condition_variable cv;
  bool older_held = false;
  bool newer_done = false;
  app.before_eval = [&](std::string_view view, const std::string& script) {
    if (view != "rail" || script != older_script) return;
    std::unique_lock lock(m);
    // Only the first matching eval is held; a repeat of the same script passes straight through.
    if (older_held) return;
    older_held = true;
    cv.notify_all();
    // Gives the later call every chance to finish first. Where the showing is
    // ordered it cannot, and this wait runs out; the outcome checked below
    // does not depend on how long it lasts.
    cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return newer_done; });
  };
  std::thread first([&] { EXPECT_TRUE(call(older)->ok); });
  // Starts the newer call only once the older one is held inside its rail script.
  std::thread second([&] {
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return older_held; });
    }
    EXPECT_TRUE(call(newer)->ok);
    std::lock_guard lock(m);
    newer_done = true;
    cv.notify_all();
  });
  first.join();
  second.join();

  // The newer list must stay stored, and the last of the two drawings must show it.
  ASSERT_EQ(stored(), *read_links(newer));
  std::vector<std::string> scripts = render_scripts(rail_scripts());
  ASSERT_EQ(scripts.size(), 2u);  // one per call
  EXPECT_EQ(scripts.back(), render_script(stored()));
  // The tray menu must follow the stored list too, with its first link "bm:2".
  EXPECT_EQ((*app.tray_menu)[4].id, "bm:2");
}

// Two threads race their calls, round after round; the rail script that
// arrives inside the host last always draws the list that stays stored.
TEST_F(SetLinks, RacingCallsRailEndsOnTheStoredList) {
  // The one-link list's drawing is slowed in before_eval, so the two-link call often overtakes it.
  const json lists[2] = {json::array({entry(1)}), json::array({entry(2), entry(3)})};
  const std::string slow_script = render_script(*read_links(lists[0]));
  // The first list's scripts dawdle on their way into the host, which makes
  // the other call overtake them often.
  app.before_eval = [&](std::string_view, const std::string& script) {
    if (script != slow_script) return;
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
  };
  constexpr int k_rounds = 200;
  int wrong_rounds = 0;
  for (int round = 0; round < k_rounds; ++round) {
    std::size_t before = render_scripts(rail_scripts()).size();
    // The latch releases both threads together, so the calls start as close to the same moment as
    // possible in each round.
    std::latch start(2);
    std::vector<std::thread> threads;
    for (const json& list : lists) {
      threads.emplace_back([&, list] {
        start.arrive_and_wait();
        EXPECT_TRUE(call(list)->ok);
      });
    }
    for (std::thread& t : threads) t.join();
    std::vector<std::string> scripts = render_scripts(rail_scripts());
    // Each round must add exactly two drawings, one per call.
    ASSERT_EQ(scripts.size(), before + 2) << "round " << round;
    // Counts the rounds in which the last drawing differs from the list left stored.
    if (scripts.back() != render_script(stored())) ++wrong_rounds;
  }
  EXPECT_EQ(wrong_rounds, 0) << "of " << k_rounds << " rounds";
}

}  // namespace
}  // namespace mirelkin::shell
