// Downloads against the real engine, named by the shell's own handler: each
// download's final name is held from the moment it is chosen, so that
// downloads of one name never replace one another, a link planted in the
// Downloads folder is never written through, and a failed download leaves
// nothing behind; names are cut so that the engine's working name fits.
// Runs under run_with_xvfb.sh.

#include <set>

#include <QUrlQuery>
#include <QWebEngineDownloadRequest>

#include "host/qt/download_names.h"
#include "src/downloads.h"
#include "tests/hostqt/engine_support.h"

namespace {

// A small site of its own, on two ports (the engine keeps at most six
// connections to one): "/page" is a page, "/dl/" a download (a path with no
// file name in it, so that the engine takes none from the address).
//   n=NAME     the reply's file name (Content-Disposition filename*, UTF-8);
//              without it the reply names none
//   b=TEXT     the first line of the body (the rest is padding, so that the
//              engine has begun the download before a held reply ends)
//   type=TYPE  the content type (application/octet-stream)
//   hold=1     the last byte waits for release() or break_off()
class DownloadSite {
 public:
  DownloadSite() {
    for (QTcpServer& server : servers_) {
      server.listen(QHostAddress::LocalHost, 0);
      QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
        while (auto* socket = server.nextPendingConnection()) {
          QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
          QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
      });
    }
  }
  // The address of `path` on the first port, or on the second.
  QString url(const QString& path, int port = 0) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(servers_[port].serverPort()).arg(path);
  }
  static QByteArray body_of(const QByteArray& text) { return text + "\n" + QByteArray(8192, '.'); }
  std::size_t held() const { return held_.size(); }
  // Sends the held replies' last bytes.
  void release() { end_held(true); }
  // Closes the held replies short of their length, and every reply after
  // them until mend().
  void break_off() {
    breaking_off_ = true;
    end_held(false);
  }
  // Closes the held replies short of their length.
  void break_off_held() { end_held(false); }
  void mend() { breaking_off_ = false; }

 private:
  void answer(QTcpSocket* socket) {
    const QByteArray request = socket->readAll();
    if (!request.contains("\r\n\r\n")) return;
    const QUrl url(QString::fromLatin1(request.split(' ').value(1)));
    const QUrlQuery query(url);
    QByteArray headers = "HTTP/1.1 200 OK\r\nConnection: close\r\nCache-Control: no-store\r\n";
    if (url.path() != "/dl/") {
      const QByteArray page = "<!doctype html><title>unduhan</title><body>unduhan</body>";
      socket->write(headers + "Content-Type: text/html\r\nContent-Length: " +
                    QByteArray::number(page.size()) + "\r\n\r\n" + page);
      socket->disconnectFromHost();
      return;
    }
    const QByteArray body = body_of(query.queryItemValue("b", QUrl::FullyDecoded).toUtf8());
    const QString type = query.queryItemValue("type", QUrl::FullyDecoded);
    headers +=
        "Content-Type: " + (type.isEmpty() ? QByteArray("application/octet-stream") : type.toLatin1()) +
        "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    // The name travels percent-encoded, as the header writes it.
    const QByteArray name = QUrl::toPercentEncoding(query.queryItemValue("n", QUrl::FullyDecoded));
    headers += name.isEmpty() ? QByteArray("Content-Disposition: attachment\r\n")
                              : "Content-Disposition: attachment; filename*=UTF-8''" + name + "\r\n";
    headers += "\r\n";
    if (breaking_off_) {
      // The engine asks again after a broken reply; each answer breaks off.
      socket->write(headers + body.left(body.size() / 2));
      socket->flush();
      socket->abort();
      return;
    }
    if (query.queryItemValue("hold") == "1") {
      socket->write(headers + body.left(body.size() - 1));
      held_.emplace_back(socket, body.right(1));
      return;
    }
    socket->write(headers + body);
    socket->disconnectFromHost();
  }
  void end_held(bool complete) {
    for (auto& [socket, rest] : held_) {
      if (!socket) continue;
      if (complete) {
        socket->write(rest);
        socket->disconnectFromHost();
      } else {
        socket->abort();
      }
    }
    held_.clear();
  }

  QTcpServer servers_[2];
  bool breaking_off_ = false;
  std::vector<std::pair<QPointer<QTcpSocket>, QByteArray>> held_;
};

// What the view's download handler (the shell's own) was asked and did.
struct Heard {
  std::vector<std::filesystem::path> requested;  // the destination the shell chose
  std::vector<std::pair<std::optional<std::filesystem::path>, bool>> finished;  // final path, success
};

Heard g_heard;

QString query_text(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

class EngineDownloads : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new DownloadSite;
    ASSERT_TRUE(g_app->build_window(window_spec("dlnames")));
    auto spec = site_view_spec("dlnames-v", site_->url("/page"));
    spec.on_download = [](host::App& app, host::DownloadEvent& event) {
      const bool answer = mirelkin::shell::on_download(app, event);
      if (event.kind == host::DownloadEvent::Kind::requested) {
        g_heard.requested.push_back(event.destination);
      } else {
        g_heard.finished.emplace_back(event.final_path, event.success);
      }
      return answer;
    };
    ASSERT_TRUE(g_app->add_child_webview("dlnames", spec, {0, 0}, {600, 400}));
    ASSERT_TRUE(wait_loaded("dlnames-v", site_->url("/page")));
  }

  void SetUp() override { reset(); }
  void TearDown() override { settle(); }

  // A fresh Downloads folder and an empty folder beside it, once whatever
  // came before has ended.
  void reset() {
    ASSERT_NE(g_notifications, nullptr) << "no session bus";
    settle();
    site_->mend();
    const auto folder = g_app->downloads_folder();
    ASSERT_TRUE(folder);
    downloads_ = *folder;
    // The engine takes the working files of ended downloads away on a
    // thread of its own, a little after they end, so the folder may still
    // change while it is emptied: emptied once it holds still.
    ASSERT_TRUE(wait_until(
        [this] {
          std::error_code error;
          std::filesystem::remove_all(downloads_, error);
          return !error;
        },
        5000))
        << "the Downloads folder could not be emptied";
    std::filesystem::create_directories(downloads_);
    outside_ = g_download_dir / "outside";
    std::filesystem::remove_all(outside_);
    std::filesystem::create_directories(outside_);
    g_heard = {};
    started_ = 0;
    notified_ = g_notifications->shown.size();
  }
  // Ends what is still under way, and waits for each download's end and its
  // notification. (The handler may hear of one download more than once:
  // the engine asks again for a download that it starts over.)
  static void settle() {
    site_->break_off();
    wait_until([] { return g_heard.finished.size() >= started_; }, 5000);
    if (g_notifications)
      wait_until([] { return g_notifications->shown.size() >= notified_ + g_heard.finished.size(); }, 5000);
  }

  // Starts a download from a hidden frame of the page (query: as DownloadSite
  // takes it), from the site's first port or its second.
  static void start(const QString& query, int port = 0) {
    ++started_;
    run_js("dlnames-v", QStringLiteral("{ const f = document.createElement('iframe'); f.hidden = true;"
                                       "  f.src = '%1'; document.body.append(f); } true")
                            .arg(site_->url("/dl/?" + query, port)));
  }
  static bool wait_finished(std::size_t count) {
    return wait_until([count] { return g_heard.finished.size() >= count; });
  }
  // The bodies of the notifications since the test began, once `count` have come.
  static std::vector<std::string> notifications(std::size_t count) {
    wait_until([&] { return g_notifications->shown.size() >= notified_ + count; }, 5000);
    std::vector<std::string> bodies;
    for (std::size_t i = notified_; i < g_notifications->shown.size(); ++i)
      bodies.push_back(g_notifications->shown[i].body.toStdString());
    return bodies;
  }
  // Each entry of `folder`: its name, and for a file its first line; a link
  // shows where it points.
  static std::map<std::string, std::string> listing(const std::filesystem::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_symlink()) {
        entries[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
      } else {
        std::string line;
        std::getline(std::ifstream(entry.path()), line);
        entries[name] = line;
      }
    }
    return entries;
  }
  static std::string saved(const std::filesystem::path& path) { return "Disimpan: " + path.string(); }

  static inline DownloadSite* site_ = nullptr;
  std::filesystem::path downloads_;
  std::filesystem::path outside_;
  static inline std::size_t started_ = 0;   // downloads begun since reset()
  static inline std::size_t notified_ = 0;  // notifications before reset()
};

TEST_F(EngineDownloads, TenOfTheSameNameAtOnceAllSurvive) {
  for (int i = 0; i < 10; ++i) start(QStringLiteral("n=same.bin&hold=1&b=isi-%1").arg(i), i % 2);
  // All ten are under way before any ends.
  ASSERT_TRUE(wait_until([] { return site_->held() == 10 && g_heard.requested.size() == 10; }))
      << site_->held() << " held, " << g_heard.requested.size() << " requested";
  site_->release();
  ASSERT_TRUE(wait_finished(10));

  std::map<std::string, std::string> expected;
  std::vector<std::string> notes;
  for (int i = 0; i < 10; ++i) {
    const std::string name = i == 0 ? "same.bin" : "same (" + std::to_string(i) + ").bin";
    expected[name] = "";
    notes.push_back(saved(downloads_ / name));
  }
  std::map<std::string, std::string> files = listing(downloads_);
  std::set<std::string> contents;
  for (auto& [name, line] : files) {
    contents.insert(line);
    line.clear();
  }
  EXPECT_EQ(files, expected) << "ten files, nothing else";
  EXPECT_EQ(contents.size(), 10u) << "each with its own content";
  for (const auto& [path, ok] : g_heard.finished) EXPECT_TRUE(ok);
  std::vector<std::string> bodies = notifications(10);
  std::sort(bodies.begin(), bodies.end());
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(bodies, notes);
}

TEST_F(EngineDownloads, ASameNameDownloadFinishingWhileAnotherIsInProgress) {
  start("n=invoice.bin&hold=1&b=pertama");
  ASSERT_TRUE(wait_until([] { return site_->held() == 1 && g_heard.requested.size() == 1; }));
  start("n=invoice.bin&b=kedua");
  ASSERT_TRUE(wait_finished(1));
  EXPECT_EQ(g_heard.finished[0], std::make_pair(std::optional(downloads_ / "invoice (1).bin"), true));
  site_->release();
  ASSERT_TRUE(wait_finished(2));
  EXPECT_EQ(g_heard.finished[1], std::make_pair(std::optional(downloads_ / "invoice.bin"), true));
  EXPECT_EQ(listing(downloads_),
            (std::map<std::string, std::string>{{"invoice.bin", "pertama"}, {"invoice (1).bin", "kedua"}}));
  EXPECT_EQ(notifications(2), (std::vector<std::string>{saved(downloads_ / "invoice (1).bin"),
                                                        saved(downloads_ / "invoice.bin")}));
}

TEST_F(EngineDownloads, ALinkPlantedInTheFolderIsNeverWrittenThrough) {
  struct Row {
    const char* name;
    std::vector<std::string> links;  // names in Downloads, each a link to outside/<name>
    bool target_exists;              // whether what the links point to is there
    std::string saved_as;
  };
  const Row rows[] = {
      {"a link at the working name, to nothing", {"same.bin.download"}, false, "same (1).bin"},
      {"a link at the working name, to a file", {"same.bin.download"}, true, "same (1).bin"},
      {"a link at the final name, to nothing", {"same.bin"}, false, "same (1).bin"},
      {"links at two names' working names",
       {"same.bin.download", "same (1).bin.download"},
       false,
       "same (2).bin"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    std::map<std::string, std::string> folder, outside;
    for (const std::string& link : row.links) {
      const auto target = outside_ / link;
      if (row.target_exists) {
        std::ofstream(target) << "milik pengguna\n";
        outside[link] = "milik pengguna";
      }
      std::filesystem::create_symlink(target, downloads_ / link);
      folder[link] = "-> " + target.string();
    }
    start("n=same.bin&b=unduhan");
    ASSERT_TRUE(wait_finished(1));
    EXPECT_EQ(g_heard.finished[0], std::make_pair(std::optional(downloads_ / row.saved_as), true));
    folder[row.saved_as] = "unduhan";
    EXPECT_EQ(listing(downloads_), folder) << "the links stay as they were";
    EXPECT_EQ(listing(outside_), outside) << "nothing written outside Downloads";
  }
}

TEST_F(EngineDownloads, AfterTheLastNumberTheDownloadFails) {
  std::map<std::string, std::string> taken;
  for (int n = 0; n < 1000; ++n) {
    const std::string name = n == 0 ? "same.bin" : "same (" + std::to_string(n) + ").bin";
    std::ofstream(downloads_ / name) << "milik pengguna " << n << "\n";
    taken[name] = "milik pengguna " + std::to_string(n);
  }
  start("n=same.bin&b=unduhan");
  ASSERT_TRUE(wait_finished(1));
  EXPECT_EQ(g_heard.finished[0], std::make_pair(std::optional<std::filesystem::path>(), false));
  EXPECT_EQ(notifications(1), std::vector<std::string>{"Muat turun gagal."});
  EXPECT_EQ(listing(downloads_), taken) << "every file as it was, and nothing new";
}

// The request of the newest download under way, found as the engine keeps
// it: a child of the profile. (The requests of downloads that the engine
// started over stay behind, in progress for good.)
QWebEngineDownloadRequest* request_under_way() {
  auto* profile = host::qt::webview_widget(*g_app, "dlnames-v")->page()->profile();
  QWebEngineDownloadRequest* newest = nullptr;
  for (auto* request : profile->findChildren<QWebEngineDownloadRequest*>()) {
    if (request->state() == QWebEngineDownloadRequest::DownloadInProgress &&
        (!newest || request->id() > newest->id()))
      newest = request;
  }
  return newest;
}

TEST_F(EngineDownloads, ADownloadThatEndsUnfinishedLeavesNoFileOfItsOwnAndKeepsWhatIsNot) {
  enum class End { breaks_for_good, breaks_once, cancelled };
  struct Row {
    const char* name;
    End end;
    std::optional<std::string> written_meanwhile;  // into the reserved file while the download runs
    std::map<std::string, std::string> left;       // in Downloads
  };
  const Row rows[] = {
      {"the reply breaks off, and so does each one the engine asks again",
       End::breaks_for_good,
       std::nullopt,
       {}},
      {"the same, after the user wrote to that name",
       End::breaks_for_good,
       "milik pengguna",
       {{"putus.bin", "milik pengguna"}}},
      {"cancelled while under way, as when the program ends", End::cancelled, std::nullopt, {}},
      {"the reply breaks off once: the engine starts over under the same name",
       End::breaks_once,
       std::nullopt,
       {{"putus.bin", "separuh"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    start("n=putus.bin&hold=1&b=separuh");
    ASSERT_TRUE(wait_until([] { return site_->held() == 1 && g_heard.requested.size() == 1; }));
    if (row.written_meanwhile) std::ofstream(downloads_ / "putus.bin") << *row.written_meanwhile << "\n";
    switch (row.end) {
      case End::breaks_for_good:
        site_->break_off();
        break;
      case End::breaks_once:
        site_->break_off_held();
        ASSERT_TRUE(wait_until([] { return site_->held() == 1; })) << "the engine asks again";
        site_->release();
        break;
      case End::cancelled:
        ASSERT_NE(request_under_way(), nullptr);
        request_under_way()->cancel();
        break;
    }
    ASSERT_TRUE(wait_finished(1));
    const bool saved_it = row.end == End::breaks_once;
    EXPECT_EQ(g_heard.finished[0].second, saved_it);
    EXPECT_EQ(notifications(1),
              std::vector<std::string>{saved_it ? saved(downloads_ / "putus.bin") : "Muat turun gagal."});
    // The engine makes and takes away the files of its downloads on one
    // thread of its own, in turn, some time after it says how a download
    // ended: once a download started after this one is saved, whatever the
    // engine did with this one's files is done.
    site_->mend();
    start("n=pagar.bin&b=pagar");
    ASSERT_TRUE(wait_finished(2));
    ASSERT_TRUE(g_heard.finished[1].second);
    std::map<std::string, std::string> left = row.left;
    left["pagar.bin"] = "pagar";
    EXPECT_EQ(listing(downloads_), left);
  }
}

TEST_F(EngineDownloads, NamesAreSavedAsTheyShowAndWithRoomForTheWorkingName) {
  struct Row {
    const char* name;
    QString reply;                   // the query that names the reply
    std::vector<std::string> saved;  // each download of it in turn
  };
  const std::string a242(242, 'a'), a238(238, 'a');
  const Row rows[] = {
      {"a 250-byte name, twice",
       "n=" + query_text(QString(246, 'a') + ".bin"),
       {a242 + ".bin", a238 + " (1).bin"}},
      {"a right-to-left override",
       "n=" + query_text(QStringLiteral("invoice\u202E") + "nib.exe"),
       {"invoice_nib.exe"}},
      {"a reply that names no file keeps the extension of its type",
       "type=application/zip",
       {"download.zip"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    std::map<std::string, std::string> files;
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < row.saved.size(); ++i) {
      start(row.reply + "&b=isi-" + QString::number(i));
      ASSERT_TRUE(wait_finished(i + 1));
      EXPECT_EQ(g_heard.finished[i], std::make_pair(std::optional(downloads_ / row.saved[i]), true));
      files[row.saved[i]] = "isi-" + std::to_string(i);
      notes.push_back(saved(downloads_ / row.saved[i]));
    }
    EXPECT_EQ(listing(downloads_), files);
    EXPECT_EQ(notifications(row.saved.size()), notes);
  }
}

TEST(DownloadNames, WhatTheEnginesSuggestionProposes) {
  struct Row {
    const char* suggested;
    const char* proposed;
  };
  const Row rows[] = {
      {"Laporan.pdf", "Laporan.pdf"},
      {"qwe_download", ""},
      {"qwe_download.pdf", "download.pdf"},
      {"qwe_download.tar.gz", "download.tar.gz"},
      {"qwe_downloads.pdf", "qwe_downloads.pdf"},
      {"qwe_download (1).pdf", "qwe_download (1).pdf"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"...", ""},
      {"..pdf", "..pdf"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.suggested);
    EXPECT_EQ(host::qt::proposed_file_name(QString::fromUtf8(row.suggested)),
              QString::fromUtf8(row.proposed));
  }
}

}  // namespace
