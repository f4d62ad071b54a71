/*
 * Exercises the tray: building its icon and menu, the menu's contents with and without stored
 * links, the start-at-login check item, and what each menu id and icon event does. The Tray
 * fixture gives every test a main window holding the rail and site views. store fills the shared
 * Links state under its mutex, and ids flattens the installed menu into item ids, with "-" for
 * separators, so a whole menu compares as one vector. build_main_tray makes the icon and then
 * installs the menu, and tray_menu_installs counts each install.
 */
#include <gtest/gtest.h>

#include "src/links.h"
#include "src/tray.h"
#include "src/views.h"
#include "tests/support/recording_app.h"

namespace mirelkin::shell {
namespace {

using host::MenuEntry;
using testing::RecordingApp;

struct Tray : ::testing::Test {
  RecordingApp app;
  void SetUp() override {
    app.add_window("main");
    app.add_view("main", "rail");
    app.add_view("main", "mirel");
  }
  // Replaces all links with count entries whose ids run from first upward; store(25, -3) gives -3
  // through 21. Names and addresses are built from the id, and the other fields are fixed.
  void store(int count, std::int64_t first = 1) {
    Links* state = app.app_state<Links>();
    // Links carries its own mutex, and the fixture writes under it like the shell's other users of
    // this state.
    std::lock_guard lock(state->mutex);
    state->links.clear();
    for (int i = 0; i < count; ++i) {
      std::int64_t id = first + i;
      state->links.push_back({id, "Pautan " + std::to_string(id), "https://l.example/" + std::to_string(id),
                              "", "", "app", false});
    }
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const MenuEntry& e : *app.tray_menu)
      out.push_back(e.kind == MenuEntry::Kind::separator ? "-" : e.id);
    return out;
  }
};

// The icon is 32 x 32 RGBA, four bytes per pixel, hence 4096 bytes; the menu is installed exactly
// once.
TEST_F(Tray, SetupStepBuildsIconAndMenu) {
  ASSERT_TRUE(build_main_tray(app));
  ASSERT_TRUE(app.tray.has_value());
  EXPECT_EQ(app.tray->id, "main");
  EXPECT_EQ(app.tray->tooltip, "Mirelkin");
  EXPECT_FALSE(app.tray->menu_on_left_click);
  EXPECT_TRUE(app.tray->on_menu_event && app.tray->on_icon_event);
  EXPECT_EQ(app.tray->icon.width, 32u);
  EXPECT_EQ(app.tray->icon.height, 32u);
  ASSERT_EQ(app.tray->icon.rgba.size(), 32u * 32u * 4u);
  // Transparent corner, opaque light edge, dark middle.
  EXPECT_EQ(app.tray->icon.rgba[3], 0);
  // (16 * 32 + 1) * 4 = 2052 is the first byte of the pixel at row 16, column 1; index 3 of that
  // pixel is its alpha.
  const std::uint8_t* edge = &app.tray->icon.rgba[(16 * 32 + 1) * 4];
  EXPECT_EQ(edge[3], 255);
  EXPECT_GT(edge[0], 200);
  const std::uint8_t* middle = &app.tray->icon.rgba[(16 * 32 + 16) * 4];
  EXPECT_LT(middle[0], 80);
  EXPECT_EQ(app.tray_menu_installs, 1);
}

// A refused icon stops before any menu install; heal lifts the refusal, so the second call gets as
// far as the menu and returns its error text.
TEST_F(Tray, SetupStepFailures) {
  app.fail("build_tray_icon");
  EXPECT_FALSE(build_main_tray(app));
  EXPECT_EQ(app.tray_menu_installs, 0);
  app.heal("build_tray_icon");
  app.fail("set_tray_menu");
  EXPECT_EQ(build_main_tray(app).error(), "menu refused");
}

// A short byte run that is not a whole picture must fail to decode, and the built-in picture must
// be longer than the 8-byte PNG signature.
TEST_F(Tray, BadPictureIsAnError) {
  const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 0, 1, 2};
  EXPECT_FALSE(decode_png(junk).has_value());
  EXPECT_EQ(tray_picture_png().size() > 8, true);
}

// With no links: ten entries, all enabled, and start-at-login is the only check item.
TEST_F(Tray, MenuWithoutLinks) {
  ASSERT_TRUE(build_main_tray(app));
  EXPECT_EQ(ids(), (std::vector<std::string>{"open", "today", "notes", "-", "links", "-", "autostart", "site",
                                             "-", "quit"}));
  std::vector<std::pair<MenuEntry::Kind, std::string>> labels;
  for (const MenuEntry& e : *app.tray_menu) {
    EXPECT_TRUE(e.enabled);
    if (e.kind != MenuEntry::Kind::separator) labels.emplace_back(e.kind, e.label);
  }
  using K = MenuEntry::Kind;
  EXPECT_EQ(labels, (std::vector<std::pair<K, std::string>>{{K::item, "Buka Mirelkin"},
                                                            {K::item, "Hari Ini"},
                                                            {K::item, "Notifikasi"},
                                                            {K::item, "Urus Pautan Saya"},
                                                            {K::check_item, "Mula bila komputer dibuka"},
                                                            {K::item, "Muat turun versi terkini"},
                                                            {K::item, "Keluar"}}));
}

// Only the first 20 of 25 links are listed, at indexes 4 to 23, so the last is id -3 + 19 = 16; 10
// + 20 = 30 entries in all. Duplicate ids stay as separate items, and names with &, quotes or 300
// extra characters are kept as given.
TEST_F(Tray, MenuWithTwentyFiveLinksNegativeIdsAndOddNames) {
  store(25, -3);
  {
    Links* state = app.app_state<Links>();
    state->links[1].name = "A & B \"c\" " + std::string(300, 'x');
    state->links[2].id = state->links[0].id;  // duplicate ids give duplicate items
  }
  ASSERT_TRUE(build_main_tray(app));
  std::vector<std::string> got = ids();
  ASSERT_EQ(got.size(), 10u + 20u);
  EXPECT_EQ(got[4], "bm:-3");
  EXPECT_EQ(got[5], "bm:-2");
  EXPECT_EQ(got[6], "bm:-3");
  EXPECT_EQ(got[23], "bm:16");
  EXPECT_EQ(got[24], "links");
  EXPECT_EQ((*app.tray_menu)[5].label, "A & B \"c\" " + std::string(300, 'x'));
  EXPECT_EQ((*app.tray_menu)[4].label, "Pautan -3");
}

// With no tray icon, rebuilding the menu counts as success but installs nothing.
TEST_F(Tray, NoIconMeansSuccessAndNothingInstalled) {
  EXPECT_TRUE(build_tray_menu(app));
  EXPECT_EQ(app.tray_menu_installs, 0);
  EXPECT_FALSE(find_main_tray(app));
}

// Index 6 is the start-at-login item when no links are listed; each toggle flips the facility and
// the rebuilt menu follows it.
TEST_F(Tray, CheckMarkFollowsTheFacility) {
  ASSERT_TRUE(build_main_tray(app));
  auto checked = [&] { return (*app.tray_menu)[6].checked; };
  EXPECT_FALSE(checked());
  on_tray_menu_event(app, "autostart");
  EXPECT_TRUE(app.autostart);
  EXPECT_TRUE(checked());
  on_tray_menu_event(app, "autostart");
  EXPECT_FALSE(app.autostart);
  EXPECT_FALSE(checked());
}

// Four installs: one from build_main_tray, one from the explicit rebuild, and one after each of
// the two toggles.
TEST_F(Tray, AutostartSwitchWhenTheFacilityFails) {
  ASSERT_TRUE(build_main_tray(app));
  app.autostart = true;
  app.fail("autostart_is_enabled");
  ASSERT_TRUE(build_tray_menu(app));
  EXPECT_FALSE((*app.tray_menu)[6].checked);  // unreadable shows unchecked
  app.clear_log();
  on_tray_menu_event(app, "autostart");  // unreadable counts as off: enable
  EXPECT_EQ(app.log().front(), "autostart_enable");
  app.heal("autostart_is_enabled");
  app.autostart = false;
  app.fail("autostart_enable");
  on_tray_menu_event(app, "autostart");
  EXPECT_FALSE((*app.tray_menu)[6].checked);  // the failed change shows the state as it is
  EXPECT_EQ(app.tray_menu_installs, 4);
}

// Ids match exactly and by case; unknown ids do nothing, while any id beginning "bm:" starts a
// task even when no number follows. "site" hands the download page to the default handler, and
// "quit" asks to exit with code 0.
TEST_F(Tray, MenuChoices) {
  struct Row {
    const char* id;
    std::vector<std::string> log;
  };
  const std::vector<std::string> show = {"unminimize_window main", "show_window main", "focus_window main"};
  // The fixture has no link views, so the site sequence has no hide step before the rail is told.
  auto site = [&](const std::string& path) {
    std::vector<std::string> log = {"navigate mirel https://mirelkin.test" + path, "show_webview mirel",
                                    "focus_webview mirel",
                                    "eval rail window.railActive && window.railActive(\"mirel\")"};
    log.insert(log.end(), show.begin(), show.end());
    return log;
  };
  const Row rows[] = {
      {"open", show},
      {"today", site("/app")},
      {"notes", site("/notifications")},
      {"links", site("/links")},
      {"site", {"open https://mirelkin.test/muat-turun"}},
      {"quit", {"request_exit 0"}},
      {"Open", {}},
      {"QUIT", {}},
      {"bm", {}},
      {"bm-1", {}},
      {"", {}},
      {"bm:", {"spawn_task"}},
      {"bm:x", {"spawn_task"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    app.clear_log();
    on_tray_menu_event(app, row.id);
    EXPECT_EQ(app.log(), row.log);
  }
  EXPECT_EQ(app.exit_code, 0);
}

// The handler only starts a task. In deferred mode the view appears once run_tasks runs it, and in
// threaded mode once join_tasks waits for it. The view label is "bm-" followed by the id, so id -2
// gives "bm--2"; store(3, -2) holds ids -2, -1 and 0.
TEST_F(Tray, LinkItemOpensOnAWorkerTask) {
  store(3, -2);
  app.task_mode = RecordingApp::TaskMode::deferred;
  on_tray_menu_event(app, "bm:-2");
  EXPECT_EQ(app.view("bm--2"), nullptr);  // the handler only starts the task
  app.run_tasks();
  EXPECT_NE(app.view("bm--2"), nullptr);
  app.task_mode = RecordingApp::TaskMode::threaded;
  on_tray_menu_event(app, "bm:0");
  app.join_tasks();
  EXPECT_NE(app.view("bm-0"), nullptr);
}

// Only a left-button release on a single click brings the window forward; every other event makes
// no host call.
TEST_F(Tray, IconEvents) {
  using E = host::TrayIconEvent;
  struct Row {
    const char* name;
    E event;
    bool shows;
  };
  const Row rows[] = {
      {"left up", {E::Kind::click, E::Button::left, E::ButtonState::up}, true},
      {"left down", {E::Kind::click, E::Button::left, E::ButtonState::down}, false},
      {"right up", {E::Kind::click, E::Button::right, E::ButtonState::up}, false},
      {"middle up", {E::Kind::click, E::Button::middle, E::ButtonState::up}, false},
      {"double left", {E::Kind::double_click, E::Button::left, E::ButtonState::up}, false},
      {"enter", {E::Kind::enter, E::Button::left, E::ButtonState::up}, false},
      {"move", {E::Kind::move, E::Button::left, E::ButtonState::up}, false},
      {"leave", {E::Kind::leave, E::Button::left, E::ButtonState::up}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    app.clear_log();
    on_tray_icon_event(app, row.event);
    EXPECT_EQ(!app.log().empty(), row.shows);
  }
}

}  // namespace
}  // namespace mirelkin::shell
