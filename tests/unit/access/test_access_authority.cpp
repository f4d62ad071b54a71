/*
 * Tests the access authority built for the host "mirelkin.test": the resolved grant table, the
 * per-command check that weighs the caller's origin with the webview and window labels, may_grant,
 * and resolve_access on hand-built capability sets. AccessAuthorityTest builds one authority for
 * the whole suite, and its check helper classifies each address against the single local origin
 * before asking. The counts pin the resolved data: 120 grants, of which 118 are for the site's
 * pages in the site view and 2 for the rail. ResolveAccess resolves small capabilities to reach
 * denials, window labels, scopes, the unchecked own-command path and resolution errors.
 */
#include "context/access/access_authority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/local_pages.h"

namespace mirelkin::context::access {
namespace {

constexpr std::string_view k_host = "mirelkin.test";
// The program's one local origin, as the host classifies callers with it.
constexpr std::array<std::string_view, 1> k_local_origins = {host::k_local_origin};
// The rail page under the local origin; the site page below carries a query, which the site
// pattern accepts.
constexpr std::string_view k_rail_page = "mirelkin://app.localhost/rail.html";
constexpr std::string_view k_site_page = "https://mirelkin.test/app?app=windows&appv=1.0.1";

// The authority is built once before the suite and released after it, so authority() is valid only
// inside the suite's tests.
class AccessAuthorityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { authority_ = build_access_authority(k_host); }
  static void TearDownTestSuite() { authority_.reset(); }
  static const AccessAuthority& authority() { return *authority_; }

  // Classifies the address into a Caller, then checks it; the window label defaults to "main".
  static CheckResult check(std::string_view command, std::string_view address, std::string_view webview,
                           std::string_view window = "main") {
    return authority().check(command, classify_caller(address, k_local_origins), webview, window);
  }

 private:
  static inline std::shared_ptr<const AccessAuthority> authority_;
};

// The grant table as the site's pages and the rail see it.
const std::map<std::string, std::set<std::string>>& expected_plugin_commands() {
  // Ten providers with 8, 4, 5, 22, 17, 9, 1, 16, 4 and 28 commands, which sum to the 114 facility
  // grants counted below.
  static const std::map<std::string, std::set<std::string>> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "host_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "remove_listener",
        "request_permission", "show"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
        "resolve_external_bin"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
        "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
        "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
        "show_menu"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  return table;
}

TEST_F(AccessAuthorityTest, ResolvesTheGrantTable) {
  // Fourteen manifests are loaded. With no denials or scopes, only allowed_grants carries the
  // result, and own commands are checked.
  EXPECT_EQ(authority().manifests.size(), 14u);
  EXPECT_TRUE(authority().denied_grants.empty());
  EXPECT_TRUE(authority().command_scopes.empty());
  EXPECT_TRUE(authority().global_scopes.empty());
  EXPECT_TRUE(authority().own_commands_checked);
  ASSERT_EQ(authority().allowed_grants.size(), 120u);

  std::map<std::string, std::set<std::string>> plugin_commands;
  std::set<std::string> bare;
  // Names starting with "plugin:" are split at "|". substr(7) skips the seven characters of
  // "plugin:", so "plugin:window|title" becomes provider "window" and command "title". Every other
  // name is one of the program's own six commands.
  for (const auto& [name, grants] : authority().allowed_grants) {
    if (name.starts_with("plugin:")) {
      const auto bar = name.find('|');
      ASSERT_NE(bar, std::string::npos) << name;
      plugin_commands[name.substr(7, bar - 7)].insert(name.substr(bar + 1));
    } else {
      bare.insert(name);
    }
  }
  EXPECT_EQ(bare, (std::set<std::string>{"notify", "open_link", "print_page", "rail_action", "set_links",
                                         "set_unread"}));
  EXPECT_EQ(plugin_commands, expected_plugin_commands());
  std::size_t plugin_total = 0;
  for (const auto& [provider, commands] : plugin_commands) plugin_total += commands.size();
  EXPECT_EQ(plugin_total, 114u);
}

// Each command has exactly one grant with no window labels and no scope. The two rail commands are
// local grants for "rail"; every other grant is remote for "mirel" with the site pattern.
TEST_F(AccessAuthorityTest, EveryGrantHasItsCapabilitysOriginAndLabel) {
  std::size_t remote = 0;
  std::size_t local = 0;
  for (const auto& [name, grants] : authority().allowed_grants) {
    SCOPED_TRACE(name);
    ASSERT_EQ(grants.size(), 1u);
    const CommandGrant& grant = grants[0];
    EXPECT_TRUE(grant.window_labels.empty());
    EXPECT_FALSE(grant.scope.has_value());
    ASSERT_EQ(grant.webview_labels.size(), 1u);
    const bool rail_command = name == "open_link" || name == "rail_action";
    if (rail_command) {
      ++local;
      EXPECT_EQ(grant.origin.kind, OriginKind::Local);
      EXPECT_FALSE(grant.origin.site.has_value());
      EXPECT_EQ(grant.webview_labels[0].text(), "rail");
    } else {
      ++remote;
      EXPECT_EQ(grant.origin.kind, OriginKind::Remote);
      EXPECT_EQ(grant.webview_labels[0].text(), "mirel");
      ASSERT_TRUE(grant.origin.site.has_value());
      EXPECT_EQ(grant.origin.site->text, "https://mirelkin.test/*");
      ASSERT_NE(grant.origin.site->pattern, nullptr);
    }
  }
  EXPECT_EQ(remote, 118u);
  EXPECT_EQ(local, 2u);
}

// Only scheme, host and path are fixed; user, password, query and fragment are wildcards and the
// port is empty. This is why the user-info row in CallerMatrix is allowed.
TEST_F(AccessAuthorityTest, SiteOriginPatternComponents) {
  const auto& pattern = *authority().allowed_grants.at("notify")[0].origin.site->pattern;
  EXPECT_EQ(pattern.protocol(), "https");
  EXPECT_EQ(pattern.username(), "*");
  EXPECT_EQ(pattern.password(), "*");
  EXPECT_EQ(pattern.hostname(), "mirelkin.test");
  EXPECT_EQ(pattern.port(), "");
  EXPECT_EQ(pattern.pathname(), "/*");
  EXPECT_EQ(pattern.search(), "*");
  EXPECT_EQ(pattern.hash(), "*");
}

// Each row is one caller, command and view. An allowed result holds exactly the stored grant; a
// refusal carries the text "Command <name> not allowed by ACL".
TEST_F(AccessAuthorityTest, CallerMatrix) {
  struct Row {
    std::string name;
    std::string command;
    std::string address;
    std::string webview;
    bool allowed;
  };
  const std::string site(k_site_page);
  const std::string rail(k_rail_page);
  const std::vector<Row> rows = {
      // The site's pages in the site view, whatever the path, query or fragment.
      {"site notify", "notify", site, "mirel", true},
      {"site print_page", "print_page", site, "mirel", true},
      {"site set_links", "set_links", site, "mirel", true},
      {"site set_unread", "set_unread", site, "mirel", true},
      {"site notification facility", "plugin:notification|notify", site, "mirel", true},
      {"site window query", "plugin:window|title", site, "mirel", true},
      {"site host version", "plugin:app|host_version", site, "mirel", true},
      {"site root without path", "notify", "https://mirelkin.test", "mirel", true},
      {"site root", "notify", "https://mirelkin.test/", "mirel", true},
      {"site query and fragment", "notify", "https://mirelkin.test/links?add=1#top", "mirel", true},
      {"site deep path", "set_unread", "https://mirelkin.test/a/b/c.html", "mirel", true},
      {"site explicit port 443", "notify", "https://mirelkin.test:443/app", "mirel", true},
      {"site host in upper case", "notify", "https://MIRELKIN.TEST/app", "mirel", true},
      {"site with user info", "notify", "https://someone@mirelkin.test/app", "mirel", true},
      // Anything that only resembles the site.
      {"plain http", "notify", "http://mirelkin.test/app", "mirel", false},
      {"subdomain", "notify", "https://www.mirelkin.test/app", "mirel", false},
      {"another host", "notify", "https://evil.test/app", "mirel", false},
      {"site host as prefix", "notify", "https://mirelkin.test.evil.test/app", "mirel", false},
      {"site host as user info", "notify", "https://mirelkin.test@evil.test/app", "mirel", false},
      {"port 8443", "notify", "https://mirelkin.test:8443/app", "mirel", false},
      {"port 80 over https", "notify", "https://mirelkin.test:80/app", "mirel", false},
      {"websocket scheme", "notify", "wss://mirelkin.test/app", "mirel", false},
      {"blob of the site", "notify", "blob:https://mirelkin.test/1234", "mirel", false},
      {"unparsable address", "notify", "not an address", "mirel", false},
      // The rail page in the rail view.
      {"rail open_link", "open_link", rail, "rail", true},
      {"rail rail_action", "rail_action", rail, "rail", true},
      {"rail page at the origin alone", "open_link", "mirelkin://app.localhost", "rail", true},
      {"rail page over http", "open_link", "http://app.localhost/rail.html", "rail", false},
      {"rail page over https", "open_link", "https://app.localhost/rail.html", "rail", false},
      {"rail notify", "notify", rail, "rail", false},
      {"rail window query", "plugin:window|title", rail, "rail", false},
      // The site view may not use the rail's commands.
      {"site open_link", "open_link", site, "mirel", false},
      {"site rail_action", "rail_action", site, "mirel", false},
      {"site page in the rail view", "open_link", site, "rail", false},
      {"lookalike local origin in the rail view", "open_link", "mirelkin://app.localhost.evil.test/rail.html",
       "rail", false},
      {"local host as user info in the rail view", "open_link", "mirelkin://app.localhost@evil.test/", "rail",
       false},
      {"user info before the local host in the rail view", "open_link",
       "mirelkin://user@app.localhost/rail.html", "rail", false},
      {"another port in the rail view", "open_link", "mirelkin://app.localhost:8080/rail.html", "rail",
       false},
      {"http lookalike local origin in the rail view", "open_link",
       "http://app.localhost.evil.test/rail.html", "rail", false},
      // Link views may invoke nothing.
      {"site page in a link view", "notify", site, "bm-42", false},
      {"site page in a link view, facility", "plugin:notification|notify", site, "bm-42", false},
      {"other page in a link view", "notify", "https://example.org/", "bm-42", false},
      {"local page in a link view", "open_link", rail, "bm-42", false},
      // A local page in the site view.
      {"local page in the site view", "notify", rail, "mirel", false},
      {"local page in the site view, rail command", "open_link", rail, "mirel", false},
      // Labels are whole and case-sensitive.
      {"label mirelx", "notify", site, "mirelx", false},
      {"label Mirel", "notify", site, "Mirel", false},
      {"label Rail", "open_link", rail, "Rail", false},
      {"label with trailing space", "open_link", rail, "rail ", false},
      {"empty label", "notify", site, "", false},
      // Names are exact and whole.
      {"name in other case", "Notify", site, "mirel", false},
      {"name with hyphen", "set-unread", site, "mirel", false},
      {"rail name with hyphen", "open-link", rail, "rail", false},
      {"facility name in other case", "plugin:Notification|notify", site, "mirel", false},
      {"command in other case", "plugin:window|Title", site, "mirel", false},
      {"manifest name instead of provider", "plugin:core:window|title", site, "mirel", false},
      {"trailing space", "notify ", site, "mirel", false},
      {"empty name", "", site, "mirel", false},
      // Commands no capability names.
      {"window operation", "plugin:window|set_title", site, "mirel", false},
      {"webview operation", "plugin:webview|create_webview", site, "mirel", false},
      {"application operation", "plugin:app|quit_app", site, "mirel", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const CheckResult result = check(row.command, row.address, row.webview);
    EXPECT_EQ(result.has_value(), row.allowed);
    if (result) {
      ASSERT_EQ(result->size(), 1u);
      // Compares addresses, so check returns pointers into allowed_grants, not copies of the
      // grants.
      EXPECT_EQ((*result)[0], &authority().allowed_grants.at(row.command)[0]);
    } else {
      EXPECT_EQ(result.error(), "Command " + row.command + " not allowed by ACL");
    }
  }
}

// For each caller, may_grant must equal an OR of check over every granted command, so it answers
// "could anything pass" without naming a command.
TEST_F(AccessAuthorityTest, MayGrantIsWhetherTheCheckLetsAnyCommandThrough) {
  struct Row {
    std::string name;
    std::string address;
    std::string webview;
    bool may;
  };
  const std::string site(k_site_page);
  const std::string rail(k_rail_page);
  const std::vector<Row> rows = {
      {"site page in the site view", site, "mirel", true},
      {"site page with port 443 written out", "https://mirelkin.test:443/x", "mirel", true},
      {"rail page in the rail view", rail, "rail", true},
      {"empty document in the site view", "about:blank", "mirel", false},
      {"plain http in the site view", "http://mirelkin.test/app", "mirel", false},
      {"another host in the site view", "https://evil.test/", "mirel", false},
      {"blob of the site in the site view", "blob:https://mirelkin.test/1234", "mirel", false},
      {"data document in the site view", "data:text/html,x", "mirel", false},
      {"unparsable address in the site view", "not an address", "mirel", false},
      {"local page in the site view", rail, "mirel", false},
      {"site page in the rail view", site, "rail", false},
      {"another page in the rail view", "http://127.0.0.1:8080/", "rail", false},
      {"site page in a link view", site, "bm-42", false},
      {"local page in a link view", rail, "bm-42", false},
      {"site page in a view named like the site view", site, "Mirel", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Caller caller = classify_caller(row.address, k_local_origins);
    EXPECT_EQ(authority().may_grant(caller, row.webview, "main"), row.may);
    // The same as asking the check about every command there is.
    bool any = false;
    // Only commands in allowed_grants can pass, so trying each of them covers every command there
    // is.
    for (const auto& [command, grants] : authority().allowed_grants) {
      const CheckResult result = authority().check(command, caller, row.webview, "main");
      any = any || (result.has_value() && !result->empty());
    }
    EXPECT_EQ(any, row.may);
  }
}

// The opener and autostart commands are asked for both as "plugin:<manifest>|<command>" and as
// bare names, from the site view, the rail and a link view.
TEST_F(AccessAuthorityTest, OpenerAndStartAtLoginAreRefusedEverywhere) {
  struct CallerRow {
    std::string name;
    std::string address;
    std::string webview;
  };
  const std::vector<CallerRow> callers = {
      {"site view", std::string(k_site_page), "mirel"},
      {"rail", std::string(k_rail_page), "rail"},
      {"link view", "https://example.org/", "bm-7"},
  };
  std::size_t checked = 0;
  for (const auto& provider : provider_commands()) {
    if (provider.manifest != "opener" && provider.manifest != "autostart") continue;
    for (const auto command : provider.commands) {
      for (const std::string& name :
           {"plugin:" + std::string(provider.manifest) + "|" + std::string(command), std::string(command)}) {
        for (const auto& caller : callers) {
          SCOPED_TRACE(name + " from " + caller.name);
          const CheckResult result = check(name, caller.address, caller.webview);
          ASSERT_FALSE(result.has_value());
          EXPECT_EQ(result.error(), "Command " + name + " not allowed by ACL");
          ++checked;
        }
      }
    }
  }
  // Six commands across the two manifests, two name forms each, from three callers: 6*2*3=36
  // refusals.
  EXPECT_EQ(checked, 6u * 2u * 3u);
}

// Walks every manifest's commands, building the name a page would invoke, and expects the site
// page to be allowed only those commands the grant table includes.
TEST_F(AccessAuthorityTest, SiteViewGetsExactlyTheDefaultSetsOfEveryManifest) {
  // Every command of every manifest, under its invoked name: allowed for the
  // site's pages only when its manifest's default group (through "core" or
  // "notification") or the program's four site commands name it.
  const std::set<std::string_view> site_own = {"notify", "print_page", "set_links", "set_unread"};
  std::size_t allowed = 0;
  for (const auto& provider : provider_commands()) {
    // The program's own manifest is invoked by bare names, so only its four site commands are
    // expected to pass.
    const bool app = provider.manifest == k_app_manifest;
    const bool granted_manifest =
        provider.manifest.starts_with("core:") || provider.manifest == "notification";
    for (const auto command : provider.commands) {
      std::string name(command);
      if (!app) {
        std::string_view prefix = provider.manifest;
        // "core:" is dropped from the invoked name: manifest "core:window" with command "title" is
        // invoked as "plugin:window|title", which the test also uses as manifest-name proof in
        // CallerMatrix.
        if (prefix.starts_with("core:")) prefix.remove_prefix(5);
        name = "plugin:" + std::string(prefix) + "|" + std::string(command);
      }
      const bool in_default =
          std::ranges::find(provider.default_commands, command) != provider.default_commands.end();
      // Other manifests pass only when they are a "core:" manifest or "notification" and list the
      // command in their default set.
      const bool expected = app ? site_own.contains(command) : granted_manifest && in_default;
      SCOPED_TRACE(name);
      EXPECT_EQ(check(name, k_site_page, "mirel").has_value(), expected);
      if (expected) ++allowed;
    }
  }
  // 114 facility commands plus the 4 site commands give the 118 remote grants.
  EXPECT_EQ(allowed, 118u);
}

// The response-channel command passes from every view, including a link view that may invoke
// nothing else, with an empty grant list rather than an error.
TEST_F(AccessAuthorityTest, ResponseChannelCommandNeedsNoGrant) {
  for (const auto& [address, webview] :
       std::vector<std::pair<std::string, std::string>>{{std::string(k_site_page), "mirel"},
                                                        {std::string(k_rail_page), "rail"},
                                                        {"https://example.org/", "bm-1"}}) {
    SCOPED_TRACE(address);
    const CheckResult result = check(k_channel_data_command, address, webview);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->empty());
  }
}

// Four threads run 500 rounds of three checks each on the shared authority. Each thread counts
// into its own slot of wrong, so the counters are not shared.
TEST_F(AccessAuthorityTest, ChecksFromSeveralThreadsAgree) {
  std::vector<std::thread> threads;
  std::array<int, 4> wrong{};
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (!check("notify", k_site_page, "mirel").has_value()) ++wrong[t];
        if (check("notify", k_rail_page, "rail").has_value()) ++wrong[t];
        if (!check("open_link", k_rail_page, "rail").has_value()) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, (std::array<int, 4>{}));
}

// The three message formats, with the name placed inside the text unchanged.
TEST(DispatchTexts, Wording) {
  EXPECT_EQ(not_allowed_message("plugin:opener|open_url"),
            "Command plugin:opener|open_url not allowed by ACL");
  EXPECT_EQ(command_not_found_message("print_pages"), "Command print_pages not found");
  EXPECT_EQ(plugin_not_found_message("shell"), "plugin shell not found");
}

// The resolution and the check on capabilities other than the program's, to
// reach the steps that the program's own data leaves unused.
class ResolveAccess : public ::testing::Test {
 protected:
  // A remote capability for the site pattern, for the "mirel" view and no window by default.
  static Capability site_capability(std::vector<std::string> permissions,
                                    std::vector<std::string> webviews = {"mirel"},
                                    std::vector<std::string> windows = {}) {
    return Capability{.identifier = "test",
                      .origin = OriginKind::Remote,
                      .remote_urls = {"https://mirelkin.test/*"},
                      .webviews = std::move(webviews),
                      .windows = std::move(windows),
                      .permissions = std::move(permissions)};
  }
  // A failed resolution is reported as a test failure, and an empty authority is returned so that
  // the test can go on.
  static AccessAuthority resolve(const std::vector<Capability>& capabilities) {
    auto authority = resolve_access(build_permission_manifests(), capabilities);
    EXPECT_TRUE(authority.has_value()) << authority.error();
    return authority ? std::move(*authority) : AccessAuthority{};
  }
  static Caller site() { return classify_caller(k_site_page, k_local_origins); }
};

// The denial names only the "elsewhere" view, yet it still removes "notify" from "mirel"; a denied
// grant wins whatever labels it carries.
TEST_F(ResolveAccess, DeniedGrantWinsWhateverTheLabels) {
  const AccessAuthority authority =
      resolve({site_capability({"allow-notify"}), site_capability({"deny-notify"}, {"elsewhere"})});
  ASSERT_EQ(authority.denied_grants.size(), 1u);
  const CheckResult result = authority.check("notify", site(), "mirel", "main");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Command notify not allowed by ACL");
  // A denial for another origin leaves the grant alone.
  const AccessAuthority local_deny =
      resolve({site_capability({"allow-notify"}), Capability{.identifier = "local",
                                                             .origin = OriginKind::Local,
                                                             .webviews = {"mirel"},
                                                             .permissions = {"deny-notify"}}});
  // The local-origin denial does not match the remote site caller, so the remote grant stands.
  EXPECT_TRUE(local_deny.check("notify", site(), "mirel", "main").has_value());
}

// A grant applies when either the webview label matches a pattern or the window label is listed.
// "bm-*" matches bm-42 in any window; mirel passes only in "main"; "bm" does not match "bm-*";
// "Main" differs from "main".
TEST_F(ResolveAccess, WindowLabelOrWebviewLabel) {
  const AccessAuthority authority = resolve({site_capability({"allow-notify"}, {"bm-*"}, {"main"})});
  EXPECT_TRUE(authority.check("notify", site(), "bm-42", "other").has_value());
  EXPECT_TRUE(authority.check("notify", site(), "mirel", "main").has_value());
  EXPECT_FALSE(authority.check("notify", site(), "mirel", "other").has_value());
  EXPECT_FALSE(authority.check("notify", site(), "bm", "Main").has_value());
}

// "opener:default" yields two commands, and its scope goes to global_scopes under "opener" with
// four allow entries. A permission with its own scope_allow instead gets a command scope that
// grant.scope refers to.
TEST_F(ResolveAccess, ScopesGoToTheCommandOrToTheManifest) {
  const AccessAuthority authority = resolve({site_capability({"opener:default"})});
  EXPECT_EQ(authority.allowed_grants.size(), 2u);
  EXPECT_TRUE(authority.allowed_grants.contains("plugin:opener|open_url"));
  EXPECT_TRUE(authority.allowed_grants.contains("plugin:opener|reveal_item_in_dir"));
  EXPECT_TRUE(authority.command_scopes.empty());
  ASSERT_TRUE(authority.global_scopes.contains("opener"));
  EXPECT_EQ(authority.global_scopes.at("opener").allow.size(), 4u);

  ManifestMap manifests;
  PermissionManifest sample;
  sample.permissions["allow-read"] = PermissionEntry{.identifier = "allow-read",
                                                     .allowed_commands = {"read"},
                                                     .scope_allow = std::vector<nlohmann::json>{"/data/*"}};
  manifests["sample"] = sample;
  const std::vector<Capability> capabilities = {site_capability({"sample:allow-read"})};
  const auto scoped = resolve_access(std::move(manifests), capabilities);
  ASSERT_TRUE(scoped.has_value()) << scoped.error();
  const auto& grant = scoped->allowed_grants.at("plugin:sample|read").at(0);
  ASSERT_TRUE(grant.scope.has_value());
  EXPECT_EQ(scoped->command_scopes.at(*grant.scope).allow, std::vector<nlohmann::json>{"/data/*"});
}

// Each row names something resolution cannot find, or a label pattern with an unclosed bracket,
// and each must fail to resolve.
TEST_F(ResolveAccess, UnknownReferencesAndBadPatternsAreErrors) {
  struct Row {
    std::string name;
    Capability capability;
  };
  const std::vector<Row> rows = {
      {"unknown own permission", site_capability({"allow-fly"})},
      {"unknown manifest", site_capability({"shell:default"})},
      {"unknown permission of a manifest", site_capability({"core:window:allow-fly"})},
      {"app manifest has no default group", site_capability({"default"})},
      {"bad label pattern", site_capability({"allow-notify"}, {"bm-[0-9"})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<Capability> capabilities = {row.capability};
    EXPECT_FALSE(resolve_access(build_permission_manifests(), capabilities).has_value());
  }

  // Two default groups that name each other must be reported as a cycle, not followed without end.
  ManifestMap looping;
  looping["a"].default_group =
      PermissionGroup{.identifier = "default", .description = {}, .members = {"b:default"}};
  looping["b"].default_group =
      PermissionGroup{.identifier = "default", .description = {}, .members = {"a:default"}};
  const std::vector<Capability> capabilities = {site_capability({"a:default"})};
  const auto result = resolve_access(std::move(looping), capabilities);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("refers back to itself"), std::string::npos);
}

// may_grant must honour denials, window labels and the unchecked own-command path in the same way
// that check does.
TEST_F(ResolveAccess, MayGrantFollowsDenialsWindowLabelsAndUncheckedOwnCommands) {
  // Everything this capability allows is denied to the site again.
  const AccessAuthority denied =
      resolve({site_capability({"allow-notify"}), site_capability({"deny-notify"}, {"elsewhere"})});
  EXPECT_FALSE(denied.may_grant(site(), "mirel", "main"));
  // A second command that is not denied is enough.
  const AccessAuthority partly = resolve({site_capability({"allow-notify", "allow-set-unread"}),
                                          site_capability({"deny-notify"}, {"elsewhere"})});
  EXPECT_TRUE(partly.may_grant(site(), "mirel", "main"));

  const AccessAuthority by_window = resolve({site_capability({"allow-notify"}, {"bm-*"}, {"main"})});
  EXPECT_TRUE(by_window.may_grant(site(), "mirel", "main"));
  EXPECT_TRUE(by_window.may_grant(site(), "bm-1", "other"));
  EXPECT_FALSE(by_window.may_grant(site(), "mirel", "other"));
  EXPECT_FALSE(by_window.may_grant(Caller::local(k_rail_page), "bm-1", "main"));

  // With own commands unchecked, a local caller may use some command in any view, while a remote
  // caller outside the site pattern still may not.
  AccessAuthority unchecked = resolve({site_capability({"allow-notify"})});
  unchecked.own_commands_checked = false;
  EXPECT_TRUE(unchecked.may_grant(Caller::local(k_rail_page), "anything", "main"));
  EXPECT_FALSE(
      unchecked.may_grant(classify_caller("https://evil.test/", k_local_origins), "anything", "main"));
}

// Unchecked own commands pass for a local caller with an empty grant list, but facility commands
// are still checked, and the site caller's set_unread fails because this capability allows only
// notify.
TEST_F(ResolveAccess, UncheckedOwnCommandsFromLocalPages) {
  AccessAuthority authority = resolve({site_capability({"allow-notify"})});
  authority.own_commands_checked = false;
  const Caller local = Caller::local(k_rail_page);
  const CheckResult own = authority.check("set_unread", local, "anything", "main");
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(own->empty());
  EXPECT_FALSE(authority.check("plugin:window|title", local, "anything", "main").has_value());
  EXPECT_FALSE(authority.check("set_unread", site(), "mirel", "main").has_value());
}

}  // namespace
}  // namespace mirelkin::context::access
