/*
 * Checks how on_download handles the engine's download events in a RecordingApp. For a requested
 * event it rewrites the destination in place to a single sanitized name inside the app's Downloads
 * folder, without any host call. For a finished event it may open the file with the default app
 * and then shows a notification; both appear as log lines. should_auto_open decides the opening
 * from the extension of the path's final file name.
 */
#include <gtest/gtest.h>

#include "lib/text/utf8.h"
#include "src/downloads.h"
#include "tests/support/recording_app.h"
#include "tests/support/repeat.h"

namespace mirelkin::shell {
namespace {

using host::DownloadEvent;
using namespace std::string_literals;
using testing::RecordingApp;
using testing::repeat;

// Only the last component of the proposal is kept. An empty name, a root, or a dot-dot ending
// falls back to download, while dots inside a name are kept.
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

// Whatever the engine proposes, the file is one plain name right inside the
// Downloads folder, short enough for the file system.
TEST(Downloads, SavedNameFitsAndStaysInTheDownloadsFolder) {
  // The rows show 246 bytes as the longest kept name, which leaves room for the working suffix. A
  // kept extension comes off first: with .pdf the stem gets 242 bytes, which hold 242 ASCII
  // letters, 121 two-byte characters or 80 three-byte characters, because cuts fall only between
  // whole characters. Without an extension, 246 bytes hold 61 four-byte characters. An extension
  // of 123 bytes with its dot, half of 246, is kept; a longer one is not, and the name is cut from
  // its start.
  struct Row {
    const char* name;
    std::string proposed;
    std::string file_name;
  };
  const std::string e_acute = "\xC3\xA9";       // 2 bytes
  const std::string euro = "\xE2\x82\xAC";      // 3 bytes
  const std::string grin = "\xF0\x9F\x98\x80";  // 4 bytes
  const Row rows[] = {
      {"300-byte ASCII name keeps its extension", "/tmp/engine/" + repeat("a", 296) + ".pdf",
       repeat("a", 242) + ".pdf"},
      {"two-byte characters: 242 bytes of room hold 121", repeat(e_acute, 150) + ".txt",
       repeat(e_acute, 121) + ".txt"},
      {"three-byte characters: 242 bytes of room hold 80", "/tmp/" + repeat(euro, 100) + ".pdf",
       repeat(euro, 80) + ".pdf"},
      {"four-byte characters, no extension", "/tmp/" + repeat(grin, 80), repeat(grin, 61)},
      {"an extension too long to keep: the name's beginning", "/tmp/a." + repeat("x", 300),
       "a." + repeat("x", 244)},
      {"an extension of half the room is kept", repeat("b", 200) + "." + repeat("e", 122),
       repeat("b", 123) + "." + repeat("e", 122)},
      {"ill-formed bytes are cut where they are", "/tmp/" + repeat("\x80", 300), repeat("\x80", 246)},
      {"246 bytes, and the working name's 9: unchanged", "/tmp/" + repeat("n", 242) + ".pdf",
       repeat("n", 242) + ".pdf"},
      {"247 bytes: cut, or the working name would not fit", "/tmp/" + repeat("n", 243) + ".pdf",
       repeat("n", 242) + ".pdf"},
      {"255 bytes: cut to leave room for the working name", "/tmp/" + repeat("n", 251) + ".pdf",
       repeat("n", 242) + ".pdf"},
      {"a right-to-left override shows as what it is", "/tmp/invoice\u202Efdp.exe", "invoice_fdp.exe"},
      {"every bidirectional control",
       "\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069\u200E\u200F\u061C.pdf", "____________.pdf"},
      {"control characters, NUL and DEL", "a\x01_b\x1F_c\0_d\x7F_e\x1B[31m.txt"s, "a__b__c__d__e_[31m.txt"},
      {"line breaks of every kind", "one\ntwo\rthree\u0085four\u2028five\u2029.pdf",
       "one_two_three_four_five_.pdf"},
      {"C1 control characters", "a\u0080b\u009F.txt", "a_b_.txt"},
      {"characters beside them stay: narrow no-break space, joiner, U+2065, U+206A",
       "a\u202Fb\u200Dc\u2065d\u206A.txt", "a\u202Fb\u200Dc\u2065d\u206A.txt"},
      {"a truncated sequence is kept as it is", "/tmp/a\xE2\x80.txt", "a\xE2\x80.txt"},
      {"replaced before the cut: 100 overrides take 100 bytes, not 300",
       "/tmp/" + repeat("\u202E", 100) + ".pdf", repeat("_", 100) + ".pdf"},
      {"the engine's nameless download with its extension", "/tmp/engine/download.pdf", "download.pdf"},
      {"a normal name: unchanged", "/tmp/engine/Laporan " + euro + ".pdf", "Laporan " + euro + ".pdf"},
      {"dot dot", "..", "download"},
      {"dot", ".", "download"},
      {"empty", "", "download"},
      {"ends in a separator", "/tmp/engine/", "download"},
      {"ends in dot", "/home/u/.", "download"},
      {"ends in dot dot", "/home/u/Downloads/..", "download"},
      {"a root", "/", "download"},
      {"only dots", "/tmp/...", "download"},
      {"a long run of dots", repeat(".", 300), "download"},
  };
  const std::filesystem::path downloads = "/home/u/Downloads";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingApp app;
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::requested;
    event.destination = row.proposed;
    EXPECT_TRUE(on_download(app, event));
    EXPECT_EQ(event.destination.parent_path(), downloads);
    EXPECT_EQ(event.destination.filename().native(), row.file_name);
    // Written first under the name and ".download", which must fit as well.
    EXPECT_LE(event.destination.filename().native().size() + host::k_download_working_suffix.size(),
              k_max_file_name_units);
    // Checked only for valid UTF-8 input, since ill-formed bytes are kept as they are.
    if (text::utf8_valid(row.proposed)) {
      EXPECT_TRUE(text::utf8_valid(event.destination.filename().native()));
    }
    EXPECT_TRUE(app.log().empty());
  }
}

// Without a known Downloads folder, the engine's proposed path is left unchanged.
TEST(Downloads, NoDownloadsFolderKeepsTheProposal) {
  RecordingApp app;
  app.downloads.reset();
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::requested;
  event.destination = "/tmp/engine/Laporan.pdf";
  EXPECT_TRUE(on_download(app, event));
  EXPECT_EQ(event.destination, "/tmp/engine/Laporan.pdf");
}

// Letter case is ignored and only the last extension counts. A name that is nothing but a dot and
// an extension does not open, while ..pdf does. A trailing dot, non-ASCII or ill-formed bytes in
// the extension, and a final dot-dot component also keep the file closed.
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

// A failure gives the same message whether or not a path is known. A success without a path
// notifies without naming the file, and a success with a path names it. A file that
// should_auto_open accepts is opened before the notification. Bytes that are not valid UTF-8
// appear as the replacement character in both logged lines.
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
    event.user_action = true;
    EXPECT_TRUE(on_download(app, event));
    EXPECT_EQ(app.log(), row.log);
  }
}

// Both host calls are still attempted and logged when they fail, and on_download still reports the
// event as handled.
TEST(Downloads, FailuresOfOpeningAndNotifyingAreIgnored) {
  RecordingApp app;
  app.fail("open_with_default_app");
  app.fail("show_notification");
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::finished;
  event.success = true;
  event.final_path = "/home/u/Downloads/a.pdf";
  event.user_action = true;
  EXPECT_TRUE(on_download(app, event));
  EXPECT_EQ(app.log().size(), 2u);
}

}  // namespace
}  // namespace mirelkin::shell
