/*
 * Checks the permission manifests that build_permission_manifests returns, together with the id
 * helpers around them. The checks cover the manifest names and their byte order, the permission
 * count and default group of each manifest, the allow/deny naming rule, and the sorted provider
 * command lists. The fixture builds one map per suite and every test only reads it; the id helpers
 * are tested on their own without the fixture. Nearly every permission holds one command and its
 * id is made from that command, so the tests cross-check the map against allow_permission_id and
 * deny_permission_id.
 */
#include "context/access/permission_manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace mirelkin::context::access {
namespace {

// Builds the manifest map once for the whole suite and frees it afterwards, since no test changes
// it.
class PermissionManifests : public ::testing::Test {
 protected:
  // The map is built on the heap here, so manifests() must not be called before suite setup or
  // after teardown, when the pointer is null.
  static void SetUpTestSuite() { manifests_ = new ManifestMap(build_permission_manifests()); }
  static void TearDownTestSuite() {
    delete manifests_;
    manifests_ = nullptr;
  }
  static const ManifestMap& manifests() { return *manifests_; }

 private:
  static inline ManifestMap* manifests_ = nullptr;
};

// The names are expected in byte order: "__app-acl__" comes first because '_' (0x5F) sorts before
// lowercase letters, and "core" comes before "core:app" because a prefix sorts before any longer
// key. 403 is the sum of the permission column in the next test:
// 12+6+0+36+8+10+44+18+2+32+36+158+34+7.
TEST_F(PermissionManifests, FourteenManifestsInByteOrderWith403Permissions) {
  const std::vector<std::string> expected = {"__app-acl__",    "autostart",  "core",         "core:app",
                                             "core:event",     "core:image", "core:menu",    "core:path",
                                             "core:resources", "core:tray",  "core:webview", "core:window",
                                             "notification",   "opener"};
  std::vector<std::string> names;
  std::size_t total = 0;
  for (const auto& [name, manifest] : manifests()) {
    names.push_back(name);
    total += manifest.permissions.size();
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(total, 403u);
}

// Each row gives a manifest's permission count and the size of its default group. Every manifest
// must also have no scope schema and no further groups.
TEST_F(PermissionManifests, CountsAndDefaultGroupSizesPerManifest) {
  struct Row {
    std::string manifest;
    std::size_t permissions;
    std::size_t default_members;  // 0: no default group
  };
  const std::vector<Row> rows = {
      {"__app-acl__", 12, 0},   {"autostart", 6, 3},   {"core", 0, 9},          {"core:app", 36, 8},
      {"core:event", 8, 4},     {"core:image", 10, 5}, {"core:menu", 44, 22},   {"core:path", 18, 9},
      {"core:resources", 2, 1}, {"core:tray", 32, 16}, {"core:webview", 36, 4}, {"core:window", 158, 28},
      {"notification", 34, 17}, {"opener", 7, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.manifest);
    const auto it = manifests().find(row.manifest);
    // ASSERT ends the whole test when a listed manifest is missing, because dereferencing end()
    // below would be invalid.
    ASSERT_NE(it, manifests().end());
    const PermissionManifest& manifest = it->second;
    EXPECT_EQ(manifest.permissions.size(), row.permissions);
    EXPECT_FALSE(manifest.scope_schema.has_value());
    EXPECT_TRUE(manifest.further_groups.empty());
    // A zero in the table means the group must be absent; continue skips the group checks that
    // need a value.
    if (row.default_members == 0) {
      EXPECT_FALSE(manifest.default_group.has_value());
      continue;
    }
    ASSERT_TRUE(manifest.default_group.has_value());
    EXPECT_EQ(manifest.default_group->identifier, "default");
    EXPECT_EQ(manifest.default_group->description, "");
    EXPECT_EQ(manifest.default_group->members.size(), row.default_members);
    // Members are permissions of this manifest, apart from "core" (references only).
    for (const auto& member : manifest.default_group->members) {
      // Core members are references such as "core:path:default". Dropping the last 8 characters
      // (":default") leaves "core:path", which must itself be a manifest name.
      if (row.manifest == "core") {
        EXPECT_TRUE(member.starts_with("core:") && member.ends_with(":default")) << member;
        EXPECT_FALSE(manifests().find(member.substr(0, member.size() - 8)) == manifests().end()) << member;
      } else {
        // Every other group may list only that manifest's own permissions, and only allow- ones.
        EXPECT_TRUE(manifest.permissions.contains(member)) << member;
        EXPECT_TRUE(member.starts_with("allow-")) << member;
      }
    }
  }
}

// No entry may set a description, deny scope, platforms or version. Each entry holds exactly one
// command, allowed or denied, and its key must be the id derived from that command. Its opposite
// id must also exist, so permissions always come in allow/deny pairs.
TEST_F(PermissionManifests, EveryPermissionFollowsTheNamingRule) {
  for (const auto& [name, manifest] : manifests()) {
    for (const auto& [id, entry] : manifest.permissions) {
      SCOPED_TRACE(name + " " + id);
      EXPECT_EQ(entry.identifier, id);
      EXPECT_FALSE(entry.description.has_value());
      EXPECT_FALSE(entry.scope_deny.has_value());
      EXPECT_FALSE(entry.platforms.has_value());
      EXPECT_FALSE(entry.version.has_value());
      // This entry carries a URL scope and no command, so it is exempt from the one-command rule;
      // it has its own test below.
      if (name == "opener" && id == "allow-default-urls") continue;
      EXPECT_FALSE(entry.scope_allow.has_value());
      // ASSERT stops the test here, so the [0] index below is reached only when exactly one
      // command is present.
      ASSERT_EQ(entry.allowed_commands.size() + entry.denied_commands.size(), 1u);
      if (!entry.allowed_commands.empty()) {
        // For example, an allowed command set_unread must sit under "allow-set-unread", and
        // "deny-set-unread" must exist beside it.
        EXPECT_EQ(id, allow_permission_id(entry.allowed_commands[0]));
        EXPECT_TRUE(manifest.permissions.contains(deny_permission_id(entry.allowed_commands[0])));
      } else {
        EXPECT_EQ(id, deny_permission_id(entry.denied_commands[0]));
        EXPECT_TRUE(manifest.permissions.contains(allow_permission_id(entry.denied_commands[0])));
      }
    }
  }
}

// The program's own manifest has no default group and exactly six command pairs. Each stem uses
// hyphens where its command uses underscores.
TEST_F(PermissionManifests, ProgramManifestIsTheSixCommandPairs) {
  const PermissionManifest& app = manifests().at("__app-acl__");
  EXPECT_FALSE(app.default_group.has_value());
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"notify", "notify"},           {"open-link", "open_link"}, {"print-page", "print_page"},
      {"rail-action", "rail_action"}, {"set-links", "set_links"}, {"set-unread", "set_unread"}};
  std::vector<std::string> ids;
  for (const auto& [id, entry] : app.permissions) ids.push_back(id);
  std::vector<std::string> expected;
  // Two passes are needed because key order puts every "allow-" id before any "deny-" id, and each
  // half is alphabetical by stem.
  for (const auto& [stem, command] : commands) expected.push_back("allow-" + stem);
  for (const auto& [stem, command] : commands) expected.push_back("deny-" + stem);
  EXPECT_EQ(ids, expected);
  for (const auto& [stem, command] : commands) {
    SCOPED_TRACE(command);
    const auto& allow = app.permissions.at("allow-" + stem);
    EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{command});
    EXPECT_TRUE(allow.denied_commands.empty());
    const auto& deny = app.permissions.at("deny-" + stem);
    EXPECT_TRUE(deny.allowed_commands.empty());
    EXPECT_EQ(deny.denied_commands, std::vector<std::string>{command});
  }
}

// Core has no permissions of its own. Its group is a list, not a sorted set, so the order is
// checked exactly: path comes before event.
TEST_F(PermissionManifests, CoreDefaultGroupIsTheNineReferencesInOrder) {
  const PermissionManifest& core = manifests().at("core");
  EXPECT_TRUE(core.permissions.empty());
  ASSERT_TRUE(core.default_group.has_value());
  EXPECT_EQ(core.default_group->members,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST_F(PermissionManifests, OpenerDefaultUrlsCarriesScopeButNoCommand) {
  const PermissionManifest& opener = manifests().at("opener");
  const PermissionEntry& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  ASSERT_TRUE(urls.scope_allow.has_value());
  std::vector<std::string> values;
  // Each scope value is compared through its dump() text.
  for (const auto& value : *urls.scope_allow) values.push_back(value.dump());
  EXPECT_EQ(values, (std::vector<std::string>{R"({"url":"mailto:*"})", R"({"url":"tel:*"})",
                                              R"({"url":"http://*"})", R"({"url":"https://*"})"}));
  // The scope-only permission is also a default member, listed after the two command permissions.
  EXPECT_EQ(opener.default_group->members,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  for (const auto& [id, entry] : opener.permissions) {
    if (id != "allow-default-urls") {
      EXPECT_FALSE(entry.scope_allow.has_value()) << id;
    }
  }
}

TEST_F(PermissionManifests, CommandSetsOfTheFacilities) {
  // Collects only allowed commands. Each deny entry has an allow twin with the same command, so
  // denied commands would add nothing, and the set removes duplicates.
  const auto commands_of = [&](const std::string& name) {
    std::set<std::string> commands;
    for (const auto& [id, entry] : manifests().at(name).permissions) {
      commands.insert(entry.allowed_commands.begin(), entry.allowed_commands.end());
    }
    return commands;
  };
  EXPECT_EQ(commands_of("autostart"), (std::set<std::string>{"disable", "enable", "is_enabled"}));
  EXPECT_EQ(commands_of("opener"), (std::set<std::string>{"open_path", "open_url", "reveal_item_in_dir"}));
  EXPECT_EQ(commands_of("core:resources"), (std::set<std::string>{"close"}));
  EXPECT_EQ(commands_of("core:event"), (std::set<std::string>{"emit", "emit_to", "listen", "unlisten"}));
  // The host's own application commands outside the default group.
  const auto app = commands_of("core:app");
  // 18 distinct commands out of the 36 permissions listed for core:app matches the pairing rule:
  // 36 / 2 = 18.
  EXPECT_EQ(app.size(), 18u);
  EXPECT_TRUE(app.contains("host_version"));
}

TEST_F(PermissionManifests, ProviderCommandListsAreSortedAndDistinct) {
  for (const auto& provider : provider_commands()) {
    SCOPED_TRACE(std::string(provider.manifest));
    // Sorted plus no equal neighbours means strictly increasing, which the binary_search below
    // relies on.
    EXPECT_TRUE(std::ranges::is_sorted(provider.commands));
    EXPECT_EQ(std::ranges::adjacent_find(provider.commands), provider.commands.end());
    for (const auto command : provider.default_commands) {
      EXPECT_TRUE(std::ranges::binary_search(provider.commands, command)) << command;
    }
  }
}

// The helpers put "allow-" or "deny-" in front and replace every underscore with a hyphen; a
// command without underscores only gains the prefix.
TEST(PermissionIds, UnderscoresBecomeHyphens) {
  EXPECT_EQ(allow_permission_id("set_unread"), "allow-set-unread");
  EXPECT_EQ(deny_permission_id("set_as_windows_menu_for_nsapp"), "deny-set-as-windows-menu-for-nsapp");
  EXPECT_EQ(allow_permission_id("notify"), "allow-notify");
}

}  // namespace
}  // namespace mirelkin::context::access
