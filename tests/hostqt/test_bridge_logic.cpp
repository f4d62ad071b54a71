/*
 * Tests the host's bridge logic without a browser engine, mostly as tables of rows, each named in
 * SCOPED_TRACE. The areas covered are: which addresses map to a local page request path, how call
 * arguments are bounded and repaired before parsing, and how document tokens tie a message to the
 * address and generation they were issued for. It also checks that the page scripts have every
 * placeholder filled, and how plugin commands are answered or refused. The PluginCommands fixture
 * fills a PluginEnvironment with fixed values and callbacks, so answers can be compared directly
 * and shown notifications can be counted.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/bridge.h"
#include "host/local_pages.h"

namespace {

using mirelkin::host::answer_plugin_command;
using mirelkin::host::DocumentTokens;
using mirelkin::host::local_page_address;
using mirelkin::host::local_request_path;
using mirelkin::host::PluginEnvironment;
using mirelkin::host::prepare_arguments;

// Only the exact scheme and host give a path: everything after the host, query and fragment
// included, and an empty string for the bare origin. A query right after the host comes back as
// "?x=1" with no slash added. A longer host, a port, user info, another host or another scheme all
// give nullopt.
TEST(LocalPages, RequestPathOnlyAtTheExactLocalOrigin) {
  struct Row {
    const char* name;
    const char* address;
    std::optional<std::string> path;
  };
  const std::vector<Row> rows = {
      {"page", "mirelkin://app.localhost/rail.html", "/rail.html"},
      {"origin alone", "mirelkin://app.localhost", ""},
      {"query first", "mirelkin://app.localhost?x=1", "?x=1"},
      {"query kept", "mirelkin://app.localhost/a/b?x=1#f", "/a/b?x=1#f"},
      {"longer host", "mirelkin://app.localhost.evil/rail.html", std::nullopt},
      {"port", "mirelkin://app.localhost:81/rail.html", std::nullopt},
      {"user info", "mirelkin://x@app.localhost/rail.html", std::nullopt},
      {"other host", "mirelkin://other.localhost/rail.html", std::nullopt},
      {"other scheme", "https://app.localhost/rail.html", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(local_request_path(row.address), row.path);
  }
  // The page name is joined with one slash, whether or not it already starts with one.
  EXPECT_EQ(local_page_address("rail.html"), "mirelkin://app.localhost/rail.html");
  EXPECT_EQ(local_page_address("/rail.html"), "mirelkin://app.localhost/rail.html");
}

TEST(CallArguments, BoundedBeforeParsingAndLoneSurrogatesReplaced) {
  const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
  const std::string too_deep = std::string(129, '[') + std::string(129, ']');
  // Far past the bound, this must get the same refusal as 129 levels.
  const std::string huge_deep = std::string(150000, '[') + std::string(150000, ']');
  // Brackets inside strings are text, not nesting.
  const std::string brackets_in_text = "{\"a\":\"" + std::string(1000, '[') + "\"}";
  struct Row {
    const char* name;
    std::string text;
    std::optional<std::string> prepared;  // none: refused
  };
  const std::vector<Row> rows = {
      {"plain", R"({"id":"7","n":[1,{"x":2}]})", R"({"id":"7","n":[1,{"x":2}]})"},
      {"128 levels", deep_ok, deep_ok},
      {"129 levels", too_deep, std::nullopt},
      {"150000 levels", huge_deep, std::nullopt},
      {"brackets in a string", brackets_in_text, brackets_in_text},
      {"escaped quote keeps the string open", R"({"a":"\"[[["})", R"({"a":"\"[[["})"},
      {"pair kept", R"({"t":"\ud83d\ude00"})", R"({"t":"\ud83d\ude00"})"},
      {"upper-case pair kept", R"({"t":"\uD83D\uDE00"})", R"({"t":"\uD83D\uDE00"})"},
      {"lone high at the end", R"({"t":"ab\ud83d"})", R"({"t":"ab\ufffd"})"},
      {"lone high before text", R"({"t":"\ud83dx"})", R"({"t":"\ufffdx"})"},
      {"two highs", R"({"t":"\ud83d\ud83d\ude00"})", R"({"t":"\ufffd\ud83d\ude00"})"},
      {"lone low", R"({"t":"\ude00b"})", R"({"t":"\ufffdb"})"},
      {"other escapes untouched", R"({"t":"\\ud83d\n\u0041"})", R"({"t":"\\ud83d\n\u0041"})"},
      {"too large", std::string(3 * mirelkin::host::k_max_call_length + 1, ' '), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto prepared = prepare_arguments(row.text);
    if (row.prepared) {
      ASSERT_TRUE(prepared) << prepared.error();
      EXPECT_EQ(*prepared, *row.prepared);
      // Each accepted result must also parse as JSON, so a replacement never leaves a broken
      // escape behind.
      EXPECT_FALSE(nlohmann::json::parse(*prepared, nullptr, false).is_discarded());
    } else {
      EXPECT_FALSE(prepared);
    }
  }
  // The depth refusal carries the exported k_call_too_deep text.
  EXPECT_EQ(prepare_arguments(too_deep).error(), mirelkin::host::k_call_too_deep);
  // What a script writes for a title cut inside an emoji reads back with
  // U+FFFD in place of the half character.
  const auto cut = nlohmann::json::parse(*prepare_arguments(R"({"title":"Hai \ud83d"})"));
  // The bytes EF BF BD are the UTF-8 form of U+FFFD, so the half emoji reads back as one
  // replacement character after "Hai ".
  EXPECT_EQ(cut["title"], "Hai \xEF\xBF\xBD");
}

TEST(DocumentTokens, EachTokenKeepsTheAddressAndGenerationItWasIssuedFor) {
  DocumentTokens tokens;
  const auto first = tokens.issue("mirelkin://app.localhost/rail.html", 1);
  const auto second = tokens.issue("http://127.0.0.1:8000/", 2);
  EXPECT_NE(first, second);
  // Tokens are 32 lowercase hexadecimal characters.
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A message of the replaced document is still tied to its own address and
  // generation, never to its successor's.
  ASSERT_TRUE(tokens.binding_of(first));
  EXPECT_EQ(tokens.binding_of(first)->address, "mirelkin://app.localhost/rail.html");
  EXPECT_EQ(tokens.binding_of(first)->generation, 1u);
  EXPECT_EQ(tokens.binding_of(second)->address, "http://127.0.0.1:8000/");
  EXPECT_EQ(tokens.binding_of(second)->generation, 2u);
  // A string that was never issued, including the empty string, has no binding.
  EXPECT_FALSE(tokens.binding_of("0000"));
  EXPECT_FALSE(tokens.binding_of(""));
}

// Issuing k_kept + 24 tokens drops the 24 oldest. Indices 0 to 23 lose their binding, and index 24
// (total - k_kept) is the oldest still bound. Inserting each token into the set checks that no
// token repeats.
TEST(DocumentTokens, OnlyTheNewestAreKeptAndNoneRepeats) {
  DocumentTokens tokens;
  std::set<std::string> seen;
  std::vector<std::string> issued;
  const std::size_t total = DocumentTokens::k_kept + 24;
  for (std::size_t i = 0; i < total; ++i) {
    issued.push_back(tokens.issue("page " + std::to_string(i), i));
    EXPECT_TRUE(seen.insert(issued.back()).second);
  }
  // Example: with total = k_kept + 24, oldest_kept is 24, so issued[23] is gone and issued[24] is
  // still bound.
  const std::size_t oldest_kept = total - DocumentTokens::k_kept;
  EXPECT_FALSE(tokens.binding_of(issued[0]));
  EXPECT_FALSE(tokens.binding_of(issued[oldest_kept - 1]));
  ASSERT_TRUE(tokens.binding_of(issued[oldest_kept]));
  EXPECT_EQ(tokens.binding_of(issued[oldest_kept])->address, "page " + std::to_string(oldest_kept));
  EXPECT_EQ(tokens.binding_of(issued.back())->address, "page " + std::to_string(total - 1));
}

// The verdict compares the token's issued generation with the current one. It is stale when they
// differ, judge (with the bound address) when they match, and unknown when the token was never
// issued. The site token from generation 3 checked at 4 is stale, and the data: token from 4
// checked at 5 is stale as well.
TEST(DocumentTokens, MessagesAreJudgedOnlyWithinTheirOwnGeneration) {
  using Kind = mirelkin::host::MessageVerdict::Kind;
  DocumentTokens tokens;
  const auto site = tokens.issue("https://mirelkin.test/app", 3);
  const auto blank = tokens.issue("data:text/html,x", 4);
  // The data: document replaced the site page: a late message of the site
  // page is not judged at all, and the data: document is judged as itself.
  EXPECT_EQ(mirelkin::host::message_verdict(tokens, site, 4).kind, Kind::stale);
  const auto current = mirelkin::host::message_verdict(tokens, blank, 4);
  EXPECT_EQ(current.kind, Kind::judge);
  EXPECT_EQ(current.address, "data:text/html,x");
  // A token handed out in generation 4 but received by a document that
  // committed after it (generation 5) lends it nothing.
  EXPECT_EQ(mirelkin::host::message_verdict(tokens, blank, 5).kind, Kind::stale);
  EXPECT_EQ(mirelkin::host::message_verdict(tokens, "made-up", 4).kind, Kind::unknown);
}

// Neither script may keep a "{{" placeholder, and each must state LIMIT as k_max_call_length. The
// relay's refusal pieces are JSON string literals that the page joins around the command name.
TEST(PageScripts, EveryPlaceholderIsFilledAndTheTokenSaysWhetherAnyCallMayPass) {
  const std::string relay = mirelkin::host::bridge_relay_script();
  const std::string page = mirelkin::host::bridge_page_script();
  for (const std::string* script : {&relay, &page}) {
    EXPECT_EQ(script->find("{{"), std::string::npos);
    EXPECT_NE(script->find("var LIMIT = " + std::to_string(mirelkin::host::k_max_call_length) + ";"),
              std::string::npos);
  }
  // The relay's own refusal is the host's text, as JSON string literals.
  EXPECT_NE(relay.find(R"(var REFUSED_BEFORE = "Command ";)"), std::string::npos);
  EXPECT_NE(relay.find(R"(var REFUSED_AFTER = " not allowed by ACL";)"), std::string::npos);
  // The delivery script first checks that the page function exists, then passes the quoted token
  // and whether calls may pass.
  EXPECT_EQ(mirelkin::host::token_delivery_script("0a1b", true),
            "window.__mirelkinBridgeToken && window.__mirelkinBridgeToken('0a1b', true)");
  EXPECT_EQ(mirelkin::host::token_delivery_script("0a1b", false),
            "window.__mirelkinBridgeToken && window.__mirelkinBridgeToken('0a1b', false)");
}

// The environment reports a visible 1920 by 1230 window at scale 1.5. caller_window gives nullopt
// once has_window is false, and show_notification records each title and body in shown.
class PluginCommands : public testing::Test {
 protected:
  PluginCommands() {
    env.product_name = "Mirelkin";
    env.version = "1.0.1";
    env.identifier = "com.mirelkin.app";
    env.host_version = "6.4.2";
    env.notifications_registered = true;
    env.caller_window = [this]() -> std::optional<PluginEnvironment::WindowInfo> {
      if (!has_window) return std::nullopt;
      return PluginEnvironment::WindowInfo{
          .title = "Mirelkin", .inner_size = {1920, 1230}, .scale_factor = 1.5, .visible = true};
    };
    env.show_notification = [this](std::string title, std::string body) { shown.emplace_back(title, body); };
  }
  PluginEnvironment env;
  bool has_window = true;
  std::vector<std::pair<std::string, std::string>> shown;
};

// Each answer comes straight from an environment field. With notifications registered, permission
// reads as granted. None of these queries shows a notification.
TEST_F(PluginCommands, HarmlessAnswers) {
  struct Row {
    const char* command;
    nlohmann::json answer;
  };
  const std::vector<Row> rows = {
      {"plugin:app|name", "Mirelkin"},
      {"plugin:app|version", "1.0.1"},
      {"plugin:app|identifier", "com.mirelkin.app"},
      {"plugin:app|host_version", "6.4.2"},
      {"plugin:window|title", "Mirelkin"},
      {"plugin:window|inner_size", {{"width", 1920}, {"height", 1230}}},
      {"plugin:window|scale_factor", 1.5},
      {"plugin:window|is_visible", true},
      {"plugin:notification|is_permission_granted", true},
      {"plugin:notification|request_permission", "granted"},
      {"plugin:notification|permission_state", "granted"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    auto answer = answer_plugin_command(row.command, nlohmann::json::object(), env);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, row.answer);
  }
  EXPECT_TRUE(shown.empty());
}

// The title and body may sit inside "options" or at the top level. A missing title falls back to
// product_name, and markup is passed on unchanged.
TEST_F(PluginCommands, NotifyShowsTitleAndBodyAndFallsBackToTheProductName) {
  ASSERT_TRUE(answer_plugin_command("plugin:notification|notify",
                                    {{"options", {{"title", "Baru"}, {"body", "a <b> & c"}}}}, env));
  ASSERT_TRUE(answer_plugin_command("plugin:notification|notify", {{"body", "tanpa tajuk"}}, env));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], (std::pair<std::string, std::string>{"Baru", "a <b> & c"}));
  EXPECT_EQ(shown[1], (std::pair<std::string, std::string>{"Mirelkin", "tanpa tajuk"}));
}

// There are two refusal forms: "Command X not found" for a plugin the host knows but a command it
// lacks, and "plugin X not found" for a plugin it does not know. Turning off
// notifications_registered makes the whole notification plugin unknown, and no notification is
// shown.
TEST_F(PluginCommands, RefusalTexts) {
  struct Row {
    const char* command;
    const char* error;
  };
  const std::vector<Row> rows = {
      {"plugin:path|resolve_directory", "Command plugin:path|resolve_directory not found"},
      {"plugin:tray|set_tooltip", "Command plugin:tray|set_tooltip not found"},
      {"plugin:window|set_title", "Command plugin:window|set_title not found"},
      {"plugin:opener|open_path", "Command plugin:opener|open_path not found"},
      {"plugin:shell|execute", "plugin shell not found"},
      {"plugin:__host|fetch_channel_data", "plugin __host not found"},
      {"plugin:nothing", "plugin nothing not found"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    auto answer = answer_plugin_command(row.command, nlohmann::json::object(), env);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), row.error);
  }
  env.notifications_registered = false;
  auto answer = answer_plugin_command("plugin:notification|notify", {{"body", "x"}}, env);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "plugin notification not found");
  EXPECT_TRUE(shown.empty());
}

// Window queries fail without a caller window, while app queries do not depend on one.
TEST_F(PluginCommands, WindowQueriesWithoutAWindowFail) {
  has_window = false;
  EXPECT_FALSE(answer_plugin_command("plugin:window|title", nlohmann::json::object(), env));
  EXPECT_TRUE(answer_plugin_command("plugin:app|name", nlohmann::json::object(), env));
}

}  // namespace
