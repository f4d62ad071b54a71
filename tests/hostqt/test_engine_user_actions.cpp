// What a view's pages may do only on the user's own action, against the real
// engine: a download tells whether it followed one, an address for the
// system (mailto:) reaches the view's policy only after one, once per
// action, and only one print dialog is open at a time. The user's actions
// are mouse presses sent to the view's render widget, as the window system
// delivers them; the pages' own scripts (run_js, timers) are no action.

#include "tests/hostqt/engine_support.h"

#include <QMouseEvent>

namespace {

// Pages served on one port under two names, 127.0.0.1 and localhost: two
// sites, so that a frame of the one in a page of the other is another
// site's frame.
class ActionSite {
 public:
  ActionSite() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (auto* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { answer(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString url(const QString& path) const { return at("127.0.0.1", path); }
  QString other_site(const QString& path) const { return at("localhost", path); }

 private:
  QString at(const char* host, const QString& path) const {
    return QStringLiteral("http://%1:%2%3").arg(QLatin1String(host)).arg(server_.serverPort()).arg(path);
  }

  static void answer(QTcpSocket* socket) {
    const QByteArray request = socket->readAll();
    if (!request.contains("\r\n\r\n")) return;
    const QUrl target(QString::fromLatin1(request.split(' ').value(1)));
    QByteArray body, headers = "Content-Type: text/html\r\nCache-Control: no-store\r\n";
    const QString path = target.path();
    if (path.startsWith("/attach/")) {
      const QByteArray name = path.mid(8).toLatin1();
      body = "isi " + name + "\n";
      headers = "Content-Type: " + QByteArray(name.endsWith(".pdf") ? "application/pdf" : "text/plain") +
                "\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n";
    } else if (path == "/framed") {
      body = "<!doctype html><body style='margin:0'><iframe id=frame src='" +
             target.query(QUrl::FullyDecoded).mid(4).toLatin1() +
             "' style='position:absolute;left:0;top:0;border:0' width=400 height=200></iframe>"
             "<script>window.frameTries = 0; addEventListener('message', e => {"
             " if (typeof e.data === 'number') window.frameTries = e.data; });</script></body>";
    } else {
      // A link to a document, a mail link and a button that opens a mail
      // window, one a row from (10, 10), 300 x 30 each; and what a page does
      // by itself: downloads in hidden frames, a flood of mail addresses.
      body = R"html(<!doctype html><html><head><title>actions</title></head><body style="margin:0">
<a id="pdf" href="/attach/Laporan.pdf" style="position:absolute;left:10px;top:10px;width:300px;height:30px;display:block">pdf</a>
<a id="mail" href="mailto:klik@contoh.example" style="position:absolute;left:10px;top:50px;width:300px;height:30px;display:block">mail</a>
<button id="open" onclick="window.open('mailto:buka@contoh.example')" style="position:absolute;left:10px;top:90px;width:300px;height:30px">open</button>
<script>
window.driveBy = (n) => {
  for (let i = 0; i < n; i++) {
    const f = document.createElement('iframe');
    f.style.display = 'none';
    f.src = '/attach/x.' + (i % 2 ? 'txt' : 'pdf');
    document.body.append(f);
  }
};
window.tries = 0;
window.flood = (to) => setInterval(() => {
  window.tries++;
  if (parent !== window) parent.postMessage(window.tries, '*');
  location.href = to;
}, 100);
if (location.search === '?driveby') driveBy(20);
if (location.search === '?flood') flood('mailto:banjir@contoh.example');
</script></body></html>)html";
    }
    socket->write("HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
  }
  QTcpServer server_;
};

ActionSite& action_site() {
  static ActionSite site;
  return site;
}

// A press and release of the left button at `at` (the view's coordinates),
// delivered to the view's render widget as the window system delivers them.
void user_click(std::string_view view, QPoint at) {
  auto* widget = host::qt::webview_widget(*g_app, view);
  ASSERT_NE(widget, nullptr);
  QWidget* target = widget->focusProxy() ? widget->focusProxy() : widget;
  const QPointF local(at), global(target->mapToGlobal(at));
  QMouseEvent move(QEvent::MouseMove, local, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &move);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(target, &release);
}

// A click as above on the view's top document, again until that document
// has seen the press (at most five times, a second apart): the engine drops
// input that comes before it has drawn the page.
void user_click_seen(std::string_view view, QPoint at) {
  run_js(view,
         "if (!('__presses' in window)) { window.__presses = 0;"
         " addEventListener('mousedown', () => { window.__presses++; }, true); } true");
  const int before = run_js(view, "window.__presses").toInt();
  for (int i = 0; i < 5; ++i) {
    user_click(view, at);
    if (wait_until([&] { return run_js(view, "window.__presses").toInt() > before; }, 1000)) return;
  }
  ADD_FAILURE() << "no click reached the page in " << view;
}

// The centres of the page's rows (see ActionSite), in a view or in a frame
// at (0, 0).
const QPoint k_pdf_link{160, 25};
const QPoint k_mail_link{160, 65};
const QPoint k_open_button{160, 105};
const QPoint k_nothing{500, 300};

// What a view's handlers saw, on the main thread.
struct Seen {
  std::vector<host::DownloadEvent> finished;
  std::vector<std::string> navigations;  // addresses of schemes for the system only
  std::vector<std::string> new_windows;
  int count_navigations(std::string_view prefix) const {
    return static_cast<int>(std::count_if(navigations.begin(), navigations.end(),
                                          [&](const std::string& n) { return n.starts_with(prefix); }));
  }
  int user_actions() const {
    return static_cast<int>(
        std::count_if(finished.begin(), finished.end(), [](const auto& e) { return e.user_action; }));
  }
};

// A view of its own window on `address`, with handlers that record into
// `seen`; downloads go to a folder of the test's own.
void add_recording_view(const std::string& label, const QString& address, const std::shared_ptr<Seen>& seen,
                        host::UserActionNeeded needed) {
  ASSERT_TRUE(g_app->build_window(window_spec(label)));
  auto spec = site_view_spec(label + "-v", address);
  spec.user_action_for_system_schemes = needed;
  spec.on_navigation = [seen](host::App&, const mirelkin::url::Url& url) {
    if (url.scheme() != "http") seen->navigations.push_back(url.href());
    return true;
  };
  spec.on_new_window = [seen](host::App&, const mirelkin::url::Url& url) {
    seen->new_windows.push_back(url.href());
  };
  const auto folder = g_download_dir / label;
  std::filesystem::create_directories(folder);
  spec.on_download = [seen, folder](host::App&, host::DownloadEvent& event) {
    if (event.kind == host::DownloadEvent::Kind::requested) {
      event.destination = folder / event.destination.filename();
    } else {
      seen->finished.push_back(event);
    }
    return true;
  };
  ASSERT_TRUE(g_app->add_child_webview(label, spec, {0, 0}, {800, 500}));
  ASSERT_TRUE(wait_loaded(label + "-v", address));
}

TEST(HostUserActions, DownloadsThatNoUserActionStartedAreSavedWithoutOne) {
  struct Row {
    const char* name;
    QString address;   // of the view
    bool hide_first;   // the user clicked in the view, then switched away
    QString drive_by;  // script that starts the downloads, or none (the page does)
  };
  const Row rows[] = {
      {"the page itself", action_site().other_site("/page?driveby"), false, {}},
      {"another site's frame in the page",
       action_site().url("/framed?src=" + action_site().other_site("/page?driveby")),
       false,
       {}},
      {"a view the user switched away from", action_site().other_site("/page"), true,
       QStringLiteral("driveBy(20); true")},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto seen = std::make_shared<Seen>();
    const std::string label = "ua-dl-" + std::to_string(++n);
    add_recording_view(label, row.address, seen, host::UserActionNeeded::in_sub_frames);
    if (row.hide_first) {
      user_click_seen(label + "-v", k_nothing);
      ASSERT_TRUE(g_app->hide_webview(label + "-v"));
      ASSERT_TRUE(wait_until([&] { return !host::qt::webview_widget(*g_app, label + "-v")->isVisible(); }));
      run_js(label + "-v", row.drive_by);
    }
    ASSERT_TRUE(wait_until([&] { return seen->finished.size() >= 20; }, 30000)) << seen->finished.size();
    EXPECT_EQ(seen->user_actions(), 0);
    for (const auto& e : seen->finished) EXPECT_TRUE(e.success) << e.final_path.value_or("").string();
  }
}

TEST(HostUserActions, AClickCountsForTheFirstDownloadAfterItOnly) {
  auto seen = std::make_shared<Seen>();
  add_recording_view("ua-click", action_site().other_site("/page"), seen,
                     host::UserActionNeeded::in_every_frame);
  // The user's click on the link; then the page starts three more by itself.
  user_click_seen("ua-click-v", k_pdf_link);
  ASSERT_TRUE(wait_until([&] { return seen->finished.size() >= 1; }, 15000));
  run_js("ua-click-v", "driveBy(3); true");
  ASSERT_TRUE(wait_until([&] { return seen->finished.size() >= 4; }, 15000));
  EXPECT_TRUE(seen->finished.front().user_action);
  EXPECT_EQ(seen->finished.front().final_path->filename(), "Laporan.pdf");
  EXPECT_EQ(seen->user_actions(), 1);
  // A second click: one more.
  user_click_seen("ua-click-v", k_pdf_link);
  ASSERT_TRUE(wait_until([&] { return seen->finished.size() >= 5; }, 15000));
  EXPECT_TRUE(seen->finished.back().user_action);
  EXPECT_EQ(seen->user_actions(), 2);
}

// A page that sends itself to a mail address every 100 ms: nothing reaches
// the policy until the user clicks, then one address for the click (the
// link's, or the flood's if it came first), however long the flood goes on.
TEST(HostUserActions, MailAddressesReachThePolicyOncePerUserAction) {
  struct Row {
    const char* name;
    QString address;
    host::UserActionNeeded needed;
    QString tries;  // the flood's own count of its attempts
  };
  const Row rows[] = {
      {"a link view's page", action_site().other_site("/page?flood"), host::UserActionNeeded::in_every_frame,
       "window.tries"},
      {"another site's frame in a site page",
       action_site().url("/framed?src=" + action_site().other_site("/page?flood")),
       host::UserActionNeeded::in_sub_frames, "window.frameTries"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto seen = std::make_shared<Seen>();
    const std::string label = "ua-mail-" + std::to_string(++n);
    add_recording_view(label, row.address, seen, row.needed);
    const std::string view = label + "-v";
    auto tries = [&] { return run_js(view, row.tries).toInt(); };
    ASSERT_TRUE(wait_until([&] { return tries() >= 15; }));
    EXPECT_EQ(seen->navigations, std::vector<std::string>{});
    user_click(view, k_mail_link);
    ASSERT_TRUE(wait_until([&] { return !seen->navigations.empty(); }));
    const int after_click = tries();
    ASSERT_TRUE(wait_until([&] { return tries() >= after_click + 15; }));
    EXPECT_EQ(seen->navigations.size(), 1u) << testing::PrintToString(seen->navigations);
    EXPECT_EQ(seen->count_navigations("mailto:"), 1);
    // The page stays.
    EXPECT_EQ(host::qt::webview_widget(*g_app, view)->url().toString(), row.address);
  }
}

// The site view's own script may still send its top frame to a mail
// address without any action: the policy decides it.
TEST(HostUserActions, ATopFrameThatNeedsNoActionReachesThePolicyWithoutOne) {
  auto seen = std::make_shared<Seen>();
  add_recording_view("ua-free", action_site().url("/page"), seen, host::UserActionNeeded::in_sub_frames);
  run_js("ua-free-v", "setTimeout(() => { location.href = 'mailto:skrip@contoh.example'; }, 0); true");
  ASSERT_TRUE(wait_until([&] { return !seen->navigations.empty(); }));
  EXPECT_EQ(seen->navigations, std::vector<std::string>{"mailto:skrip@contoh.example"});
}

// What a link view asks for in a new window goes to the system, a web
// address as well as a mail address: only on the user's action.
TEST(HostUserActions, ANewWindowOpensOnlyOnTheUsersAction) {
  auto seen = std::make_shared<Seen>();
  add_recording_view("ua-win", action_site().other_site("/page"), seen,
                     host::UserActionNeeded::in_every_frame);
  // By itself the page opens nothing, again and again.
  for (int i = 0; i < 5; ++i) {
    run_js("ua-win-v", "window.open('mailto:sendiri@contoh.example'); true");
    run_js("ua-win-v", QStringLiteral("window.open('%1'); true").arg(action_site().url("/after")));
  }
  // The click's request comes after the page's own: the first to arrive.
  user_click_seen("ua-win-v", k_open_button);
  ASSERT_TRUE(wait_until([&] { return !seen->new_windows.empty(); }));
  EXPECT_EQ(seen->new_windows, std::vector<std::string>{"mailto:buka@contoh.example"});
}

// The engine makes about:blank in the top frame without asking the view's
// policy; the host asks it once the document is there, and a view whose
// policy refuses it goes back to its page.
TEST(HostUserActions, AnAboutDocumentThatThePolicyRefusesIsLeftAtOnce) {
  struct Row {
    const char* name;
    bool allowed;
  };
  const Row rows[] = {{"refused", false}, {"allowed", true}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string window = "ua-about-" + std::to_string(++n);
    const std::string view = window + "-v";
    ASSERT_TRUE(g_app->build_window(window_spec(window)));
    auto spec = site_view_spec(view, action_site().url("/page"));
    auto asked = std::make_shared<std::vector<std::string>>();
    spec.on_navigation = [asked, allowed = row.allowed](host::App&, const mirelkin::url::Url& url) {
      asked->push_back(url.href());
      return url.scheme() != "about" || allowed;
    };
    ASSERT_TRUE(g_app->add_child_webview(window, spec, {0, 0}, {400, 300}));
    ASSERT_TRUE(wait_loaded(view, action_site().url("/page")));
    auto* widget = host::qt::webview_widget(*g_app, view);
    std::vector<QString> shown;
    QObject::connect(widget->page(), &QWebEnginePage::urlChanged, widget,
                     [&shown](const QUrl& url) { shown.push_back(url.toString()); });
    run_js(view, "location.href = 'about:blank'; true");
    ASSERT_TRUE(wait_until([&] { return !shown.empty(); }));
    EXPECT_EQ(shown.front(), "about:blank");
    if (!row.allowed) {
      ASSERT_TRUE(wait_loaded(view, action_site().url("/page")));
      EXPECT_EQ(shown.back(), action_site().url("/page"));
    } else {
      // Asked once it was there, and let be.
      ASSERT_TRUE(wait_until([&] { return asked->back() == "about:blank"; }));
      EXPECT_EQ(run_js(view, "location.href").toString(), "about:blank");
    }
    EXPECT_EQ(std::count(asked->begin(), asked->end(), "about:blank"), 1);
  }
}

TEST(HostUserActions, OnePrintDialogAtATimeAndItGoesWithItsView) {
  ASSERT_TRUE(g_app->build_window(window_spec("ua-print")));
  ASSERT_TRUE(g_app->add_child_webview("ua-print", site_view_spec("ua-print-v", action_site().url("/page")),
                                       {0, 0}, {400, 300}));
  ASSERT_TRUE(wait_loaded("ua-print-v", action_site().url("/page")));
  auto dialogs = [] {
    std::vector<QPrintDialog*> open;
    for (auto* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QPrintDialog*>(w); d && d->isVisible()) open.push_back(d);
    }
    return open;
  };
  ASSERT_TRUE(dialogs().empty());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(g_app->print_webview("ua-print-v"));
  ASSERT_TRUE(wait_until([&] { return !dialogs().empty(); }, 5000));
  // Every request has been carried out once the view answers a script.
  run_js("ua-print-v", "true");
  EXPECT_EQ(dialogs().size(), 1u);
  // Once it is closed, a request opens one again.
  dialogs().front()->reject();
  ASSERT_TRUE(wait_until([&] { return dialogs().empty(); }, 5000));
  ASSERT_TRUE(g_app->print_webview("ua-print-v"));
  ASSERT_TRUE(wait_until([&] { return dialogs().size() == 1; }, 5000));
  // Its view closes: the dialog goes, and with it its printer.
  QPointer<QPrintDialog> dialog = dialogs().front();
  ASSERT_TRUE(g_app->close_webview("ua-print-v"));
  ASSERT_TRUE(wait_until(
      [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
      },
      5000));
}

}  // namespace
