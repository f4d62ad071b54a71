// What the shell does only when the user asked for it: a saved download is
// opened only after the user's own action, and only the site view's top
// frame may hand an address to the system without one.

#include <gtest/gtest.h>

#include <mutex>

#include "src/downloads.h"
#include "src/link_views.h"
#include "src/links.h"
#include "src/site_view.h"
#include "src/views.h"
#include "tests/support/recording_app.h"

namespace mirelkin::shell {
namespace {

using host::DownloadEvent;
using testing::RecordingApp;

TEST(UserActions, ASavedFileIsOpenedOnlyAfterTheUsersOwnAction) {
  struct Row {
    const char* name;
    const char* path;
    bool user_action;
    bool opened;
  };
  const Row rows[] = {
      {"a document the user asked for", "/home/u/Downloads/Laporan.pdf", true, true},
      {"a document a page fetched by itself", "/home/u/Downloads/Laporan.pdf", false, false},
      {"a picture a page fetched by itself", "/home/u/Downloads/x.png", false, false},
      {"text a page fetched by itself", "/home/u/Downloads/x.txt", false, false},
      {"a program the user asked for", "/home/u/Downloads/setup.exe", true, false},
  };
  const std::string title = "Mirelkin \xC2\xB7 Muat turun";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingApp app;
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::finished;
    event.success = true;
    event.final_path = row.path;
    event.user_action = row.user_action;
    EXPECT_TRUE(on_download(app, event));
    // Saved and announced either way.
    std::vector<std::string> log;
    if (row.opened) log.push_back(std::string("open ") + row.path);
    log.push_back("notify " + title + "|Disimpan: " + row.path);
    EXPECT_EQ(app.log(), log);
  }
}

TEST(UserActions, ARequestedDownloadIsSavedWithOrWithoutAnAction) {
  for (bool user_action : {false, true}) {
    SCOPED_TRACE(user_action);
    RecordingApp app;
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::requested;
    event.destination = "/tmp/engine/x.pdf";
    event.user_action = user_action;
    EXPECT_TRUE(on_download(app, event));
    EXPECT_EQ(event.destination, std::filesystem::path("/home/u/Downloads/x.pdf"));
  }
}

// Which frames of a view hand an address to the system only on the user's
// action: every frame of a link view, whose pages are another site's; the
// sub-frames of the site view, whose own script may send its top frame to a
// mail address.
TEST(UserActions, LinkViewsAndTheSiteViewsFramesHandOverOnlyOnAnAction) {
  RecordingApp app;
  app.add_window("main");
  app.add_view("main", "rail");
  ASSERT_TRUE(add_site_view(app, *url::parse(site_start_address("1.0.1")), {800, 600}));
  {
    Links* links = app.app_state<Links>();
    std::lock_guard lock(links->mutex);
    links->links = {{4, "Four", "https://four.example/", "", "", "app", false}};
  }
  open_link_by_id(app, "4");
  ASSERT_NE(app.view("mirel"), nullptr);
  ASSERT_NE(app.view("bm-4"), nullptr);
  EXPECT_EQ(app.view("mirel")->spec.user_action_for_system_schemes, host::UserActionNeeded::in_sub_frames);
  EXPECT_EQ(app.view("bm-4")->spec.user_action_for_system_schemes, host::UserActionNeeded::in_every_frame);
}

}  // namespace
}  // namespace mirelkin::shell
