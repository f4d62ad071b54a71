/*
 * Checks the shell's command handlers against a RecordingApp, which records each host call as a
 * log line and can be told to fail named calls. The argument readers are tested directly on
 * invocations built by RecordingApp::invocation. The Commands fixture instead routes each call
 * through invoke_handler, then runs and joins any spawned tasks, so the Answer holds its final
 * count, status and value. The set_unread cases follow a count into the tray tooltip and a badge
 * script run in the rail view, and check that a count is resent only where it changed or never
 * arrived.
 */
#include <gtest/gtest.h>

#include <functional>

#include "src/commands.h"
#include "src/links.h"
#include "src/tray.h"
#include "src/views.h"
#include "tests/support/recording_app.h"

namespace mirelkin::shell {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::RecordingApp;

// Each row feeds one JSON value for n to read_u32_arg and expects either the number or the whole
// error text, which begins with the argument and command names. Numbers past the unsigned 64-bit
// range, and any written with a fraction or an exponent, are reported as floating point, so their
// message says invalid type rather than invalid value; for example 1e3 comes back as `1000.0`.
TEST(ArgumentReader, TextsForEveryValueKind) {
  struct Row {
    const char* name;
    std::string arguments;  // JSON text of the argument object of set_unread
    bool ok;
    std::uint32_t value;
    std::string error;
  };
  const std::string open = "invalid args `n` for command `set_unread`: ";
  const Row rows[] = {
      {"zero", R"({"n":0})", true, 0, ""},
      {"largest", R"({"n":4294967295})", true, 4294967295u, ""},
      {"minus one", R"({"n":-1})", false, 0, open + "invalid value: integer `-1`, expected u32"},
      {"2^32", R"({"n":4294967296})", false, 0, open + "invalid value: integer `4294967296`, expected u32"},
      {"i64 min", R"({"n":-9223372036854775808})", false, 0,
       open + "invalid value: integer `-9223372036854775808`, expected u32"},
      {"u64 max", R"({"n":18446744073709551615})", false, 0,
       open + "invalid value: integer `18446744073709551615`, expected u32"},
      {"beyond u64", R"({"n":18446744073709551616})", false, 0,
       open + "invalid type: floating point `18446744073709551616.0`, expected u32"},
      {"fraction", R"({"n":2.5})", false, 0, open + "invalid type: floating point `2.5`, expected u32"},
      {"whole float", R"({"n":3.0})", false, 0, open + "invalid type: floating point `3.0`, expected u32"},
      {"exponent", R"({"n":1e3})", false, 0, open + "invalid type: floating point `1000.0`, expected u32"},
      {"quoted", R"({"n":"3"})", false, 0, open + "invalid type: string \"3\", expected u32"},
      {"null", R"({"n":null})", false, 0, open + "invalid type: null, expected u32"},
      {"true", R"({"n":true})", false, 0, open + "invalid type: boolean `true`, expected u32"},
      {"array", R"({"n":[1]})", false, 0, open + "invalid type: sequence, expected u32"},
      {"object", R"({"n":{}})", false, 0, open + "invalid type: map, expected u32"},
      {"missing", R"({"N":1})", false, 0, open + "command set_unread missing required key n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::shared_ptr<Answer> answer;
    host::Invocation inv = RecordingApp::invocation("set_unread", json::parse(row.arguments), answer);
    // The result holds either the value or an error string, so has_value decides which of the
    // row's fields is compared.
    auto n = host::read_u32_arg(inv, "n");
    ASSERT_EQ(n.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(*n, row.value);
    } else {
      EXPECT_EQ(n.error(), row.error);
    }
  }
}

// A wrong type, a missing key and a bytes payload each give their own error text. Once raw_bytes
// is set, even a key that was read fine before fails, and read_raw_arg reports the same text as
// read_string_arg.
TEST(ArgumentReader, StringsAndRawBytes) {
  std::shared_ptr<Answer> answer;
  host::Invocation inv = RecordingApp::invocation("notify", json{{"title", 5}, {"body", "b"}}, answer);
  EXPECT_EQ(host::read_string_arg(inv, "title").error(),
            "invalid args `title` for command `notify`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(host::read_string_arg(inv, "body").value(), "b");
  EXPECT_EQ(host::read_string_arg(inv, "x").error(),
            "invalid args `x` for command `notify`: command notify missing required key x");
  // Marks the call as carrying a bytes payload instead of a JSON object of arguments.
  inv.raw_bytes = true;
  EXPECT_EQ(
      host::read_string_arg(inv, "body").error(),
      "invalid args `body` for command `notify`: command notify expected a value for key body but the IPC "
      "call used a bytes payload");
  EXPECT_EQ(host::read_raw_arg(inv, "body").error(), host::read_string_arg(inv, "body").error());
}

// A Responder passes exactly one answer to its callback: a reject after resolve is dropped, and a
// Responder destroyed without answering rejects with a fixed message.
TEST(Responder, AnswersOnceAndRejectsWhenDropped) {
  int calls = 0;
  bool last_ok = true;
  json last;
  {
    host::Responder r([&](bool ok, json v) {
      ++calls;
      last_ok = ok;
      last = std::move(v);
    });
    r.resolve(nullptr);
    r.reject("late");
    EXPECT_TRUE(r.answered());
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(last_ok);
  EXPECT_TRUE(last.is_null());

  // Second case: the Responder leaves scope without resolve or reject, so the rejection comes from
  // its destruction.
  calls = 0;
  {
    // The comma operator records all three effects in one statement.
    host::Responder r([&](bool ok, json v) { ++calls, last_ok = ok, last = std::move(v); });
  }
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(last_ok);
  EXPECT_EQ(last, "the command ended without answering the call");
}

// Every test starts with a window main that holds the views rail and mirel; calls come from mirel
// unless a test names another caller.
struct Commands : ::testing::Test {
  RecordingApp app;
  void SetUp() override {
    app.add_window("main");
    app.add_view("main", "rail");
    app.add_view("main", "mirel");
  }
  // Runs the command through invoke_handler, then runs and joins the tasks it spawned, so commands
  // answered from a task have answered by the time this returns; handled reports whether any
  // handler took the name.
  std::shared_ptr<Answer> call(std::string command, json arguments, bool* handled = nullptr,
                               std::string caller = "mirel") {
    std::shared_ptr<Answer> answer;
    host::Invocation inv = RecordingApp::invocation(std::move(command), std::move(arguments), answer, caller);
    bool h = invoke_handler(app, inv);
    if (handled != nullptr) *handled = h;
    app.run_tasks();
    app.join_tasks();
    return answer;
  }
  // Builds a tray icon with id main and tooltip Mirelkin, the base text to which set_unread adds
  // the count in parentheses.
  void add_tray() {
    host::TrayIconSpec spec;
    spec.id = "main";
    spec.tooltip = "Mirelkin";
    ASSERT_TRUE(app.build_tray_icon(std::move(spec)));
  }
};

TEST_F(Commands, NotifyShowsTitleAndBody) {
  auto a = call("notify", {{"title", "Baru"}, {"body", "Isi"}});
  EXPECT_EQ(a->count, 1);
  EXPECT_TRUE(a->ok);
  EXPECT_TRUE(a->value.is_null());
  ASSERT_EQ(app.notifications.size(), 1u);
  EXPECT_EQ(app.notifications[0], (std::pair<std::string, std::string>{"Baru", "Isi"}));
}

// Arguments are checked before anything is shown, so neither bad call leaves a notification.
TEST_F(Commands, NotifyRejectsBadArgumentsAndShowsNothing) {
  auto a = call("notify", {{"title", "t"}});
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->value, "invalid args `body` for command `notify`: command notify missing required key body");
  // The title is read first, so a bad title hides a missing body.
  a = call("notify", {{"title", 1}});
  EXPECT_EQ(a->value,
            "invalid args `title` for command `notify`: invalid type: integer `1`, expected a string");
  EXPECT_TRUE(app.notifications.empty());
}

// A failing show_notification is not passed on to the caller: the answer is still ok.
TEST_F(Commands, NotifyFailureStillAnswersNull) {
  app.fail("show_notification");
  auto a = call("notify", {{"title", "t"}, {"body", ""}});
  EXPECT_TRUE(a->ok);
}

// The tooltip shows the count in parentheses except for 0, which restores the plain tooltip. The
// rail gets a setBadge script for mirel every time, including 0, and the largest u32 is written in
// full.
TEST_F(Commands, SetUnreadTooltipAndBadge) {
  add_tray();
  struct Row {
    std::uint32_t n;
    const char* tooltip;
    const char* script;
  };
  const Row rows[] = {
      {5, "Mirelkin (5)", "window.setBadge && window.setBadge('mirel', 5)"},
      {0, "Mirelkin", "window.setBadge && window.setBadge('mirel', 0)"},
      {4294967295u, "Mirelkin (4294967295)", "window.setBadge && window.setBadge('mirel', 4294967295)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    auto a = call("set_unread", {{"n", row.n}});
    EXPECT_TRUE(a->ok);
    EXPECT_EQ(app.tray_tooltip, row.tooltip);
    EXPECT_EQ(app.view("rail")->scripts.back(), row.script);
  }
}

// Five rejected counts leave the tooltip as it was built and run no script in the rail.
TEST_F(Commands, SetUnreadRejectedChangesNothing) {
  add_tray();
  for (json n : {json(-1), json(4294967296LL), json(2.5), json("3"), json(nullptr)}) {
    SCOPED_TRACE(n.dump());
    auto a = call("set_unread", {{"n", n}});
    EXPECT_FALSE(a->ok);
  }
  EXPECT_EQ(app.tray_tooltip, "Mirelkin");
  EXPECT_TRUE(app.view("rail")->scripts.empty());
}

// With no tray icon built, the count still reaches the rail and no tooltip change is attempted.
TEST_F(Commands, SetUnreadWithoutTrayOnlyTellsTheRail) {
  auto a = call("set_unread", {{"n", 2}});
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(app.view("rail")->scripts.size(), 1u);
  for (const std::string& entry : app.log()) EXPECT_FALSE(entry.starts_with("set_tray_tooltip"));
}

// What set_unread asked of the tray and the rail since the log was cleared.
std::vector<std::string> unread_sent(RecordingApp& app) {
  // Keeps only tooltip changes and scripts run in the rail, then clears the log so the next step
  // starts empty.
  std::vector<std::string> sent;
  for (const std::string& entry : app.log()) {
    if (entry.starts_with("set_tray_tooltip") || entry.starts_with("eval rail")) sent.push_back(entry);
  }
  app.clear_log();
  return sent;
}

// Start of the logged badge script; each step appends the count and the closing parenthesis.
const std::string k_badge = "eval rail window.setBadge && window.setBadge('mirel', ";

// A poll that finds the same count wakes neither the tray nor the rail's
// page; every count the user does not see yet reaches both.
TEST_F(Commands, SetUnreadSendsOnlyWhatChanged) {
  add_tray();
  // Drops the entries from building the tray, so the first step sees only what set_unread sent.
  app.clear_log();
  struct Step {
    const char* name;
    json n;
    std::vector<std::string> sent;
  };
  // The rejected -1 leaves the remembered count at 3, so the 3 after it still sends nothing; going
  // back to 0 counts as a change and reaches both places.
  const Step steps[] = {
      {"the first call, 0", 0, {"set_tray_tooltip main Mirelkin", k_badge + "0)"}},
      {"0 again", 0, {}},
      {"3", 3, {"set_tray_tooltip main Mirelkin (3)", k_badge + "3)"}},
      {"3 again", 3, {}},
      {"rejected", -1, {}},
      {"3 after a rejected call", 3, {}},
      {"back to 0", 0, {"set_tray_tooltip main Mirelkin", k_badge + "0)"}},
      {"the largest", 4294967295u, {"set_tray_tooltip main Mirelkin (4294967295)", k_badge + "4294967295)"}},
      {"the largest again", 4294967295u, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto a = call("set_unread", {{"n", step.n}});
    // Each step is answered exactly once, whether or not anything was sent.
    EXPECT_EQ(a->count, 1);
    EXPECT_EQ(unread_sent(app), step.sent);
  }
  EXPECT_EQ(app.tray_tooltip, "Mirelkin (4294967295)");
}

// A tray icon or a rail view that comes after a count was sent, and a place
// where setting the count failed, get the next count even when it is the
// same.
TEST_F(Commands, SetUnreadReachesPlacesThatMissedTheCount) {
  // Each row builds a world in which one or both places miss the first count, repairs it between
  // the two calls, and lists what each call sends.
  struct Row {
    const char* name;
    std::function<void(RecordingApp&)> miss;  // before the first call
    std::function<void(RecordingApp&)> mend;  // between the calls
    std::vector<std::string> first;
    std::vector<std::string> second;
  };
  // The same tray as the fixture's add_tray, for the worlds built inside the loop.
  const auto tray = [](RecordingApp& a) {
    host::TrayIconSpec spec;
    spec.id = "main";
    spec.tooltip = "Mirelkin";
    ASSERT_TRUE(a.build_tray_icon(std::move(spec)));
  };
  // In the first row only the rail exists at the first call, so the tray gets its tooltip on the
  // second call; the second row is the mirror case. The third row fails both the tooltip and the
  // rail script at first, so the second call resends both with the same count.
  const Row rows[] = {
      {"the tray icon comes later",
       [](RecordingApp& a) { a.add_view("main", "rail"); },
       tray,
       {k_badge + "2)"},
       {"set_tray_tooltip main Mirelkin (2)"}},
      {"the rail view comes later",
       tray,
       [](RecordingApp& a) { a.add_view("main", "rail"); },
       {"set_tray_tooltip main Mirelkin (2)"},
       {k_badge + "2)"}},
      {"both failed",
       [&](RecordingApp& a) {
         tray(a);
         a.add_view("main", "rail");
         a.fail("set_tray_tooltip");
         a.fail("eval_script:rail");
       },
       [](RecordingApp& a) {
         a.heal("set_tray_tooltip");
         a.heal("eval_script:rail");
       },
       {"set_tray_tooltip main Mirelkin (2)", k_badge + "2)"},
       {"set_tray_tooltip main Mirelkin (2)", k_badge + "2)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh app for each row, without the fixture's rail, so each row decides which places
    // exist.
    RecordingApp world;
    world.add_window("main");
    world.add_view("main", "mirel");
    row.miss(world);
    // Clears the setup entries, so the first call's log holds only what that call sent.
    world.clear_log();
    // Loops over pointers to the two expected lists, so the address check below can tell the first
    // call from the second and repair in between.
    for (const auto* sent : {&row.first, &row.second}) {
      std::shared_ptr<Answer> answer;
      host::Invocation inv = RecordingApp::invocation("set_unread", {{"n", 2}}, answer);
      // set_unread answers without a task, so the answer is checked without running tasks.
      EXPECT_TRUE(invoke_handler(world, inv));
      EXPECT_TRUE(answer->ok);
      EXPECT_EQ(unread_sent(world), *sent);
      if (sent == &row.first) row.mend(world);
    }
    // Both places have it now: a third call sends nothing.
    std::shared_ptr<Answer> answer;
    host::Invocation inv = RecordingApp::invocation("set_unread", {{"n", 2}}, answer);
    EXPECT_TRUE(invoke_handler(world, inv));
    EXPECT_EQ(unread_sent(world), std::vector<std::string>{});
    EXPECT_EQ(world.tray_tooltip, "Mirelkin (2)");
    EXPECT_EQ(world.view("rail")->scripts.back(), "window.setBadge && window.setBadge('mirel', 2)");
  }
}

// Even with print_webview failing, the call answers ok with null, and the view it prints is the
// caller, mirel.
TEST_F(Commands, PrintPagePrintsTheCaller) {
  app.fail("print_webview");
  auto a = call("print_page", json::object(), nullptr, "mirel");
  EXPECT_TRUE(a->ok);
  EXPECT_TRUE(a->value.is_null());
  EXPECT_EQ(app.log(), std::vector<std::string>{"print_webview mirel"});
}

// With tasks deferred, the first three commands answer inside invoke_handler and spawn nothing.
// Each of the other three answers only after run_tasks, and all of them reject because the empty
// object lacks their arguments.
TEST_F(Commands, SyncCommandsRunAtOnceAsyncOnesAsTasks) {
  app.task_mode = RecordingApp::TaskMode::deferred;
  for (const char* name : {"notify", "set_unread", "print_page"}) {
    std::shared_ptr<Answer> answer;
    // One argument object serves all three commands; each reads only its own keys.
    host::Invocation inv = RecordingApp::invocation(name, {{"title", "t"}, {"body", "b"}, {"n", 1}}, answer);
    EXPECT_TRUE(invoke_handler(app, inv));
    EXPECT_EQ(answer->count, 1) << name;
  }
  EXPECT_EQ(app.spawned, 0);
  for (const char* name : {"set_links", "open_link", "rail_action"}) {
    std::shared_ptr<Answer> answer;
    host::Invocation inv = RecordingApp::invocation(name, json::object(), answer);
    EXPECT_TRUE(invoke_handler(app, inv));
    EXPECT_EQ(answer->count, 0) << name;
    app.run_tasks();
    EXPECT_EQ(answer->count, 1) << name;
    EXPECT_FALSE(answer->ok) << name;  // every argument was missing; rejected from the task
  }
  EXPECT_EQ(app.spawned, 3);
}

// Names that differ only by case or separator, a name with a prefix and a bar, and the empty name
// are all left unhandled, and no answer is given.
TEST_F(Commands, UnknownNamesAreNotHandled) {
  for (const char* name : {"Notify", "set-links", "plugin:app|version", ""}) {
    SCOPED_TRACE(name);
    bool handled = true;
    std::shared_ptr<Answer> answer;
    {
      host::Invocation inv = RecordingApp::invocation(name, json::object(), answer);
      handled = invoke_handler(app, inv);
      EXPECT_EQ(answer->count, 0);
    }
    EXPECT_FALSE(handled);
  }
}

// Only the exact words add and manage load a page into mirel and focus the main window. Other
// strings, including a different case or an empty string, answer ok and load nothing, and a number
// is rejected.
TEST_F(Commands, RailAction) {
  struct Row {
    json action;
    const char* navigated;  // null: nothing loaded
    bool ok;
  };
  const Row rows[] = {
      {"add", "https://mirelkin.test/links?add=1", true},
      {"manage", "https://mirelkin.test/links", true},
      {"Add", nullptr, true},
      {"", nullptr, true},
      {5, nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action.dump());
    app.clear_log();
    // Cleared for each row, so each row sees only its own navigations.
    app.view("mirel")->navigations.clear();
    auto a = call("rail_action", {{"action", row.action}}, nullptr, "rail");
    EXPECT_EQ(a->ok, row.ok);
    if (row.navigated != nullptr) {
      EXPECT_EQ(app.view("mirel")->navigations, std::vector<std::string>{row.navigated});
      EXPECT_NE(std::find(app.log().begin(), app.log().end(), "focus_window main"), app.log().end());
    } else {
      EXPECT_TRUE(app.view("mirel")->navigations.empty());
      // An ignored action leaves at most the task spawn in the log.
      EXPECT_TRUE(app.log().empty() || app.log() == std::vector<std::string>{"spawn_task"});
    }
  }
  // A missing action key is rejected with the usual missing-key text.
  auto a = call("rail_action", json::object());
  EXPECT_EQ(
      a->value,
      "invalid args `action` for command `rail_action`: command rail_action missing required key action");
}

}  // namespace
}  // namespace mirelkin::shell
