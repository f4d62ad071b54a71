#include <gtest/gtest.h>

#include "src/downloads.h"
#include "tests/support/recording_app.h"

namespace mirelkin::shell {
namespace {

using host::DownloadEvent;
using testing::RecordingApp;

TEST(Downloads, RequestedGoesToDownloadsUnderItsOwnName) {
  struct Row {
    const char* name;
    std::filesystem::path proposed;
    std::filesystem::path destination;
  };
  const Row rows[] = {
      {"other folder", "/tmp/engine/Laporan.pdf", "/home/u/Downloads/Laporan.pdf"},
      {"bare name", "Laporan.pdf", "/home/u/Downloads/Laporan.pdf"},
      {"no name", "", "/home/u/Downloads/download"},
      {"a root", "/", "/home/u/Downloads/download"},
      {"dot dot", "/tmp/..", "/home/u/Downloads/download"},
      {"dot dot alone", "..", "/home/u/Downloads/download"},
      {"name with dots", "/x/a..b.tar.gz", "/home/u/Downloads/a..b.tar.gz"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingApp app;
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::requested;
    event.url = "https://mirelkin.test/f";
    event.destination = row.proposed;
    EXPECT_TRUE(on_download(app, event));
    EXPECT_EQ(event.destination, row.destination);
    EXPECT_TRUE(app.log().empty());
  }
}

TEST(Downloads, NoDownloadsFolderKeepsTheProposal) {
  RecordingApp app;
  app.downloads.reset();
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::requested;
  event.destination = "/tmp/engine/Laporan.pdf";
  EXPECT_TRUE(on_download(app, event));
  EXPECT_EQ(event.destination, "/tmp/engine/Laporan.pdf");
}

TEST(Downloads, AutoOpenExtensions) {
  struct Row {
    const char* name;
    bool opens;
  };
  const Row rows[] = {
      {"Laporan.PDF", true},
      {"Laporan.Pdf", true},
      {"photo.JPEG", true},
      {"image.webp", true},
      {"notes.TXT", true},
      {"a.docx", true},
      {"a.csv", true},
      {"a.pptx", true},
      {"a.png", true},
      {"a.xls", true},
      {"..pdf", true},
      {"archive.tar.gz", false},
      {"setup.exe", false},
      {"trailing.", false},
      {".pdf", false},
      {"nodot", false},
      {"a.pdf.exe", false},
      {"a.p\xC3\xBC"
       "f",
       false},
      {"bad.\xFF\xFE", false},
      {"..", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(should_auto_open(std::filesystem::path("/home/u/Downloads") / row.name), row.opens);
  }
  EXPECT_FALSE(should_auto_open("/home/u/Downloads/dir.pdf/.."));
}

TEST(Downloads, FinishedMessages) {
  struct Row {
    const char* name;
    bool success;
    std::optional<std::filesystem::path> path;
    std::vector<std::string> log;
  };
  const std::string title = "Mirelkin \xC2\xB7 Muat turun";
  const Row rows[] = {
      {"failed with path", false, "/home/u/Downloads/a.pdf", {"notify " + title + "|Muat turun gagal."}},
      {"failed without path", false, std::nullopt, {"notify " + title + "|Muat turun gagal."}},
      {"saved without path",
       true,
       std::nullopt,
       {"notify " + title + "|Fail disimpan dalam folder Downloads."}},
      {"saved document",
       true,
       "/home/u/Downloads/Laporan.PDF",
       {"open /home/u/Downloads/Laporan.PDF",
        "notify " + title + "|Disimpan: /home/u/Downloads/Laporan.PDF"}},
      {"saved other",
       true,
       "/home/u/Downloads/setup.exe",
       {"notify " + title + "|Disimpan: /home/u/Downloads/setup.exe"}},
      {"invalid bytes shown as replacement",
       true,
       "/home/u/Downloads/r\xFF.txt",
       {"open /home/u/Downloads/r\xEF\xBF\xBD.txt",
        "notify " + title + "|Disimpan: /home/u/Downloads/r\xEF\xBF\xBD.txt"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingApp app;
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::finished;
    event.success = row.success;
    event.final_path = row.path;
    EXPECT_TRUE(on_download(app, event));
    EXPECT_EQ(app.log(), row.log);
  }
}

TEST(Downloads, FailuresOfOpeningAndNotifyingAreIgnored) {
  RecordingApp app;
  app.fail("open_with_default_app");
  app.fail("show_notification");
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::finished;
  event.success = true;
  event.final_path = "/home/u/Downloads/a.pdf";
  EXPECT_TRUE(on_download(app, event));
  EXPECT_EQ(app.log().size(), 2u);
}

}  // namespace
}  // namespace mirelkin::shell
