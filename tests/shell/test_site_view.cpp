/*
 * Checks the site view: how its addresses are built, which navigations its policy lets through or
 * passes to the system's default handler, how open_site_path brings it and the main window
 * forward, and what add_site_view creates. Each test uses a RecordingApp, which records every host
 * call as a line in its log, keeps the views and windows it was asked to make, and can be told to
 * refuse named operations. Tests compare that log and those records with fixed expected values.
 */
#include <gtest/gtest.h>

#include "src/site_view.h"
#include "src/views.h"
#include "tests/support/recording_app.h"

namespace mirelkin::shell {
namespace {

using testing::RecordingApp;

TEST(SiteView, Addresses) {
  // site_start_address puts the platform and the given version into the query of the /app path,
  // while site_address joins a path and its query onto the site's origin unchanged.
  EXPECT_EQ(site_start_address("1.0.1"), "https://mirelkin.test/app?app=linux&appv=1.0.1");
  EXPECT_EQ(site_address("/links?add=1"), "https://mirelkin.test/links?add=1");
}

// The rows show the rule: the site's own host under http, https or wss is allowed, with any port
// or letter case; other hosts, mailto and tel are refused and handed on in parsed form (the space
// becomes %20); ftp, file and javascript are refused and dropped; data is allowed; blob is allowed
// only when its inner origin is the site itself.
TEST(SiteView, NavigationPolicy) {
  struct Row {
    const char* address;
    bool allowed;
    const char* opened;  // handed to the default handler, or null
  };
  const Row rows[] = {
      {"https://mirelkin.test/x", true, nullptr},
      {"http://mirelkin.test/x", true, nullptr},
      {"https://mirelkin.test:8443/x", true, nullptr},
      {"https://MIRELKIN.test/", true, nullptr},
      {"wss://mirelkin.test/", true, nullptr},
      {"https://www.mirelkin.test/a?b#c", false, "https://www.mirelkin.test/a?b#c"},
      {"https://mirelkin.test.evil.example/", false, "https://mirelkin.test.evil.example/"},
      {"http://other.example/a b", false, "http://other.example/a%20b"},
      {"mailto:a@mirelkin.test", false, "mailto:a@mirelkin.test"},
      {"tel:+60312345678", false, "tel:+60312345678"},
      {"ftp://mirelkin.example/", false, nullptr},
      {"file:///etc/hosts", false, nullptr},
      {"javascript:alert(1)", false, nullptr},
      {"data:text/html,hi", true, nullptr},
      {"blob:https://mirelkin.test/0b7c", true, nullptr},
      {"blob:http://mirelkin.test:8443/0b7c", true, nullptr},
      // The view shows only the site: no other origin's document, no empty
      // page and none of the program's own pages in its top frame.
      {"blob:https://evil.example/0b7c", false, nullptr},
      {"blob:https://www.mirelkin.test/0b7c", false, nullptr},
      {"blob:mirelkin://rail.localhost/0b7c", false, nullptr},
      {"blob:null/0b7c", false, nullptr},
      {"blob:file:///0b7c", false, nullptr},
      {"about:blank", false, nullptr},
      {"about:srcdoc", false, nullptr},
      {"mirelkin://rail.localhost/rail.html", false, nullptr},
  };
  // A fresh app for each row, so opened holds only what this row's navigation handed on.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    RecordingApp app;
    auto address = url::parse(row.address);
    // An address the parser rejects ends the whole test, printing the parse error, before *address
    // is read.
    ASSERT_TRUE(address.has_value()) << address.error();
    EXPECT_EQ(site_navigation_policy(app, *address), row.allowed);
    if (row.opened != nullptr) {
      // Exactly one hand-off per refused external address, never a repeat.
      EXPECT_EQ(app.opened, std::vector<std::string>{row.opened});
    } else {
      EXPECT_TRUE(app.opened.empty());
    }
  }
}

// A failing default handler only reports its error; the navigation is still refused, never let
// through.
TEST(SiteView, PolicyRefusesEvenWhenTheHandlerFails) {
  RecordingApp app;
  app.fail("open_with_default_app");
  EXPECT_FALSE(site_navigation_policy(app, *url::parse("https://elsewhere.example/")));
}

// The expected order is: navigate the site view, show and focus it, hide the other link view
// (bm-3, not the rail), tell the rail page which view is active, then unminimize, show and focus
// the window.
TEST(SiteView, OpenSitePathNavigatesThenActivatesThenShows) {
  RecordingApp app;
  app.add_window("main");
  app.add_view("main", "rail");
  app.add_view("main", "mirel");
  app.add_view("main", "bm-3");
  // Starting minimized makes unminimize_window appear in the log and lets the last check see the
  // flag cleared.
  app.window("main")->minimized = true;
  open_site_path(app, "/links?add=1");
  EXPECT_EQ(app.log(),
            (std::vector<std::string>{"navigate mirel https://mirelkin.test/links?add=1",
                                      "show_webview mirel", "focus_webview mirel", "hide_webview bm-3",
                                      "eval rail window.railActive && window.railActive(\"mirel\")",
                                      "unminimize_window main", "show_window main", "focus_window main"}));
  EXPECT_FALSE(app.window("main")->minimized);
}

TEST(SiteView, OpenSitePathWithoutSiteView) {
  RecordingApp app;
  app.add_window("main");
  app.add_view("main", "bm-3");
  {
    // With no site view to navigate, open_site_path still makes "mirel" the active label and still
    // brings the window forward.
    Active* a = app.app_state<Active>();
    a->label = "bm-3";
  }
  open_site_path(app, "/app");
  for (const std::string& e : app.log()) EXPECT_FALSE(e.starts_with("navigate")) << e;
  EXPECT_EQ(app.app_state<Active>()->label, "mirel");
  EXPECT_EQ(app.log().back(), "focus_window main");
}

TEST(SiteView, Creation) {
  RecordingApp app;
  app.add_window("main");
  // Fractional logical sizes pass through unchanged into the view's recorded size.
  ASSERT_TRUE(add_site_view(app, *url::parse(site_start_address("1.0.1")), {853.5, 546.0}));
  testing::RecordedView* v = app.view("mirel");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::get<url::Url>(v->spec.address).href(), "https://mirelkin.test/app?app=linux&appv=1.0.1");
  ASSERT_TRUE(v->spec.init_script.has_value());
  EXPECT_NE(v->spec.init_script->find("mirelkin.test"), std::string::npos);
  EXPECT_TRUE(v->spec.on_navigation && v->spec.on_download);
  // The site's own script may send the top frame to a mail address.
  EXPECT_EQ(v->spec.user_action_for_system_schemes, host::UserActionNeeded::in_sub_frames);
  // Unlike the rail view, the site view gets no new-window or title handlers and no file drop from
  // the host.
  EXPECT_FALSE(v->spec.on_new_window || v->spec.on_title_changed);
  EXPECT_FALSE(v->spec.host_file_drop);
  EXPECT_EQ(v->position, (host::LogicalPosition{0, 0}));
  EXPECT_EQ(v->size, (host::LogicalSize{853.5, 546.0}));
}

}  // namespace
}  // namespace mirelkin::shell
