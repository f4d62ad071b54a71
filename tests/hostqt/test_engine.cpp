// The Qt WebEngine host against the real engine: windows and child views,
// the local-page service, the script bridge with the access check, window,
// navigation, title, new-window and download events, notifications over the
// session bus, and the process-level start-up rules (run in child copies of
// this program). Runs under run_with_xvfb.sh.

#include "tests/hostqt/engine_support.h"

namespace {

// ---- windows and views ------------------------------------------------------

TEST(HostWindows, WindowWithTwoChildViewsAtLogicalBounds) {
  ASSERT_TRUE(g_app->build_window(window_spec("geo")));
  EXPECT_FALSE(g_app->build_window(window_spec("geo"))) << "a second window with the same label";
  auto* window = host::qt::window_widget(*g_app, "geo");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->minimumSize(), QSize(480, 560));
  EXPECT_EQ(window->windowTitle(), "Mirelkin");
  // The context's default window icon, when it has one.
  EXPECT_EQ(!window->windowIcon().isNull(), g_app->app_context().default_window_icon.has_value());

  auto size = g_app->window_inner_size("geo");
  auto scale = g_app->window_scale_factor("geo");
  ASSERT_TRUE(size && scale);
  EXPECT_EQ(*scale, window->devicePixelRatioF());
  EXPECT_EQ(size->width, static_cast<std::uint32_t>(1280 * *scale));
  EXPECT_EQ(size->height, static_cast<std::uint32_t>(820 * *scale));

  ASSERT_TRUE(
      g_app->add_child_webview("geo", site_view_spec("geo-a", g_site->url("/a")), {0, 0}, {64.4, 820}));
  ASSERT_TRUE(
      g_app->add_child_webview("geo", site_view_spec("geo-b", g_site->url("/b")), {64.4, 0}, {1215.6, 820}));
  auto refused = g_app->add_child_webview("geo", site_view_spec("geo-a", g_site->url("/c")), {0, 0}, {1, 1});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("geo-a"), std::string::npos);

  EXPECT_EQ(host::qt::webview_widget(*g_app, "geo-a")->geometry(), QRect(0, 0, 64, 820));
  EXPECT_EQ(host::qt::webview_widget(*g_app, "geo-b")->geometry(), QRect(64, 0, 1216, 820));
  EXPECT_EQ(g_app->list_window_webviews("geo"), (std::vector<std::string>{"geo-a", "geo-b"}));
  EXPECT_TRUE(g_app->list_window_webviews("nowhere").empty());
  EXPECT_TRUE(g_app->has_webview("geo-b"));
  EXPECT_FALSE(g_app->has_webview("geo-c"));

  // A hidden view keeps its page.
  ASSERT_TRUE(wait_loaded("geo-b", g_site->url("/b")));
  ASSERT_TRUE(g_app->hide_webview("geo-b"));
  EXPECT_FALSE(host::qt::webview_widget(*g_app, "geo-b")->isVisible());
  EXPECT_EQ(run_js("geo-b", "document.body.textContent").toString(), "/b");
  ASSERT_TRUE(g_app->show_webview("geo-b"));

  // One persistent profile, named after the identifier, for every view.
  auto* profile = host::qt::webview_widget(*g_app, "geo-a")->page()->profile();
  EXPECT_EQ(profile, host::qt::webview_widget(*g_app, "geo-b")->page()->profile());
  EXPECT_FALSE(profile->isOffTheRecord());
  EXPECT_EQ(profile->storageName(), "com.mirelkin.app");
  const auto data = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "com.mirelkin.app";
  EXPECT_EQ(profile->persistentStoragePath().toStdString(), data.string());
  EXPECT_EQ(profile->cachePath().toStdString(), (data / "cache").string());

  ASSERT_TRUE(g_app->close_webview("geo-a"));
  EXPECT_FALSE(g_app->has_webview("geo-a"));
  EXPECT_FALSE(g_app->set_webview_bounds("geo-a", {0, 0}, {1, 1}));
}

TEST(HostWindows, WorkerCallsAreCarriedToTheMainThreadInOrder) {
  ASSERT_TRUE(g_app->build_window(window_spec("order")));
  ASSERT_TRUE(
      g_app->add_child_webview("order", site_view_spec("order-v", g_site->url("/o")), {0, 0}, {10, 10}));
  std::atomic<bool> done = false;
  std::optional<host::PhysicalSize> size;
  std::vector<std::string> labels;
  std::thread worker([&] {
    // Queued, in order; the queries behind them wait for the main thread.
    for (int x = 1; x <= 50; ++x) (void)g_app->set_webview_bounds("order-v", {double(x), 0}, {100, 100});
    (void)g_app->hide_window("order");
    size = g_app->window_inner_size("order").value_or(host::PhysicalSize{});
    labels = g_app->list_window_webviews("order");
    done = true;
  });
  ASSERT_TRUE(wait_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(host::qt::webview_widget(*g_app, "order-v")->geometry(), QRect(50, 0, 100, 100));
  // Hidden, or minimised where there is no notification area to bring it
  // back from (as under this test's bare display).
  auto* window = host::qt::window_widget(*g_app, "order");
  EXPECT_TRUE(!window->isVisible() || window->isMinimized());
  EXPECT_GT(size->width, 0u);
  EXPECT_EQ(labels, std::vector<std::string>{"order-v"});
}

TEST(HostWindows, CloseRequestWithPreventCloseKeepsTheWindow) {
  ASSERT_TRUE(g_app->build_window(window_spec("keep")));
  ASSERT_TRUE(g_app->build_window(window_spec("goes")));
  ASSERT_TRUE(
      g_app->add_child_webview("keep", site_view_spec("keep-v", g_site->url("/k")), {0, 0}, {50, 50}));
  host::qt::window_widget(*g_app, "keep")->close();
  host::qt::window_widget(*g_app, "goes")->close();
  QCoreApplication::processEvents();
  EXPECT_TRUE(has_event("keep", host::WindowEvent::Kind::close_requested));
  EXPECT_TRUE(g_app->has_window("keep"));
  EXPECT_TRUE(g_app->has_webview("keep-v"));
  EXPECT_TRUE(has_event("goes", host::WindowEvent::Kind::close_requested));
  EXPECT_TRUE(has_event("goes", host::WindowEvent::Kind::destroyed));
  EXPECT_FALSE(g_app->has_window("goes"));
  // The shell hides instead; the window is still there to be shown again.
  ASSERT_TRUE(g_app->hide_window("keep"));
  ASSERT_TRUE(g_app->show_window("keep"));
  EXPECT_TRUE(host::qt::window_widget(*g_app, "keep")->isVisible());
}

TEST(HostWindows, ResizeIsReported) {
  ASSERT_TRUE(g_app->build_window(window_spec("size")));
  host::qt::window_widget(*g_app, "size")->resize(900, 700);
  EXPECT_TRUE(wait_until([] { return has_event("size", host::WindowEvent::Kind::resized); }));
  auto size = g_app->window_inner_size("size");
  auto scale = g_app->window_scale_factor("size");
  ASSERT_TRUE(size && scale);
  EXPECT_EQ(size->width, static_cast<std::uint32_t>(900 * *scale));
}

// ---- local pages and the bridge --------------------------------------------

constexpr auto k_rail_page = "mirelkin://app.localhost/rail.html";

// The view `spec.label` in `window` with a new document of `address`,
// loaded (with its bridge where it has one), whatever an earlier test of any
// file left: made where there is none, made anew here when a view of that
// label stands in another window, and loaded again otherwise.
testing::AssertionResult fresh_view(const std::string& window, host::WebviewSpec spec, const QString& address,
                                    host::LogicalPosition position, host::LogicalSize size) {
  if (!g_app->has_window(window) && !g_app->build_window(window_spec(window)))
    return testing::AssertionFailure() << "cannot build window " << window;
  const std::string label = spec.label;
  const auto in_window = g_app->list_window_webviews(window);
  if (g_app->has_webview(label) && std::ranges::find(in_window, label) == in_window.end() &&
      !g_app->close_webview(label))
    return testing::AssertionFailure() << "cannot close " << label << " in another window";
  if (!g_app->has_webview(label)) {
    if (auto added = g_app->add_child_webview(window, std::move(spec), position, size); !added)
      return testing::AssertionFailure() << "cannot add " << label << ": " << added.error();
  } else {
    // A mark that the next document will not have.
    run_js(label, "window.__earlier_document = true; true");
    if (auto moved = g_app->navigate_webview(label, *mirelkin::url::parse(address.toStdString())); !moved)
      return testing::AssertionFailure() << "cannot load " << label << " again: " << moved.error();
    if (!wait_until([&] { return run_js(label, "window.__earlier_document === undefined").toBool(); }))
      return testing::AssertionFailure() << label << " kept its earlier document";
  }
  if (!wait_loaded(label, address))
    return testing::AssertionFailure() << address.toStdString() << " did not load";
  return testing::AssertionSuccess();
}

// The view "rail" of window "local" with a new document of the local rail
// page (another address, or a channel of its own that a test put on the
// transport, never carries over).
testing::AssertionResult rail_on_local_page() {
  host::WebviewSpec spec;
  spec.label = "rail";
  spec.address = host::LocalPage{"rail.html"};
  return fresh_view("local", std::move(spec), k_rail_page, {0, 0}, {64, 820});
}

// The view "mirel" of window "site" with a new document of the test site's
// /app (plain http).
testing::AssertionResult site_like_view() {
  return fresh_view("site", site_view_spec("mirel", g_site->url("/app")), g_site->url("/app"), {0, 0},
                    {800, 600});
}

// Every bridge test starts with the rail on its local page.
class HostBridge : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rail_on_local_page()); }
};

TEST_F(HostBridge, LocalPageIsServedAndHasTheBridge) {
  ASSERT_TRUE(g_app->has_window("local"));
  EXPECT_EQ(g_app->list_window_webviews("local"), std::vector<std::string>{"rail"});
  EXPECT_EQ(run_js("rail", "typeof window.mirelkinBridge.invoke").toString(), "function");
  // The rail finds its icon by a relative address; unknown paths get the start page.
  EXPECT_TRUE(run_js("rail", "document.title.length > 0").toBool());
  const QString fetched = QStringLiteral(
      "var x = new XMLHttpRequest(); x.open('GET', 'mkn.png', false); x.send();"
      "x.status + ' ' + x.getResponseHeader('content-type') + ' ' + "
      "(x.getResponseHeader('content-security-policy') "
      "=== null)");
  EXPECT_EQ(run_js("rail", fetched).toString(), "200 image/png true");
  EXPECT_EQ(run_js("rail",
                   "var x = new XMLHttpRequest(); x.open('GET', '/nothing/here', false); x.send();"
                   "x.status + ' ' + x.getResponseHeader('content-type')")
                .toString(),
            "200 text/html");
}

TEST_F(HostBridge, RailPassesTheCheckForItsOwnCommandsOnly) {
  const int before = g_world.worker_answers;
  EXPECT_EQ(bridge_call("rail", "open_link", "{id: 'mirel'}"), "ok:{\"opened\":\"mirel\"}");
  EXPECT_EQ(g_world.worker_answers, before + 1);
  {
    std::lock_guard lock(g_world.mutex);
    ASSERT_FALSE(g_world.invocations.empty());
    EXPECT_EQ(g_world.invocations.back(), "open_link rail local {\"id\":\"mirel\"}");
  }
  const auto count = [] {
    std::lock_guard lock(g_world.mutex);
    return g_world.invocations.size();
  };
  const std::size_t seen = count();
  struct Row {
    const char* command;
    const char* answer;
  };
  const std::vector<Row> rows = {
      {"notify", "err:Command notify not allowed by ACL"},
      {"set_unread", "err:Command set_unread not allowed by ACL"},
      {"plugin:app|name", "err:Command plugin:app|name not allowed by ACL"},
      {"plugin:opener|open_url", "err:Command plugin:opener|open_url not allowed by ACL"},
      {"Open_link", "err:Command Open_link not allowed by ACL"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(bridge_call("rail", row.command, "{title: 'a', body: 'b'}"), row.answer);
  }
  EXPECT_EQ(count(), seen) << "a refused call reached the handler";
  // Granted, but the handler does not take it.
  EXPECT_EQ(bridge_call("rail", "rail_action", "{action: 'add'}"), "err:Command rail_action not found");
}

TEST_F(HostBridge, SiteLikePageOverPlainHttpMayInvokeNothing) {
  ASSERT_TRUE(site_like_view());
  for (const char* command : {"notify", "set_unread", "print_page", "set_links", "plugin:notification|notify",
                              "plugin:app|name", "open_link"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(bridge_call("mirel", command, "{}"),
              std::string("err:Command ") + command + " not allowed by ACL");
  }
}

TEST_F(HostBridge, ARailViewThatLeftTheLocalPageLosesItsGrants) {
  ASSERT_TRUE(g_app->has_webview("rail"));
  ASSERT_TRUE(
      g_app->navigate_webview("rail", *mirelkin::url::parse(g_site->url("/elsewhere").toStdString())));
  ASSERT_TRUE(wait_loaded("rail", g_site->url("/elsewhere")));
  EXPECT_EQ(bridge_call("rail", "open_link", "{id: 'mirel'}"), "err:Command open_link not allowed by ACL");
  // Back on the local page, the new document gets its own standing again.
  ASSERT_TRUE(g_app->navigate_webview("rail", *mirelkin::url::parse("mirelkin://app.localhost/rail.html")));
  ASSERT_TRUE(wait_loaded("rail", "mirelkin://app.localhost/rail.html"));
  EXPECT_EQ(bridge_call("rail", "open_link", "{id: '7'}"), "ok:{\"opened\":\"7\"}");
}

TEST_F(HostBridge, CallsRacingNavigationsWithinTheDocumentAllGetTheirAnswers) {
  ASSERT_TRUE(g_app->has_webview("rail"));
  // Calls leave around pushState, some with the token of the address
  // before it; those the host sends back unjudged and the page repeats them
  // with the token that followed. Every call gets its own answer once.
  run_js("rail",
         "window.__moved = null; (async () => { const calls = [];"
         " for (let i = 0; i < 20; i++) {"
         "   history.pushState({}, '', 'rail.html?step=' + i);"
         "   calls.push(window.mirelkinBridge.invoke('open_link', {id: String(i)}));"
         "   await new Promise(r => setTimeout(r, i % 4));"
         "   calls.push(window.mirelkinBridge.invoke('open_link', {id: 'b' + i}));"
         " }"
         " const answers = await Promise.all(calls.map(c => c.then(v => v.opened, e => 'err:' + e)));"
         " window.__moved = answers.join(','); })(); true");
  QVariant answer;
  ASSERT_TRUE(wait_until([&] {
    answer = run_js("rail", "window.__moved");
    return answer.typeId() == QMetaType::QString;
  }));
  QStringList expected;
  for (int i = 0; i < 20; ++i) expected << QString::number(i) << QStringLiteral("b%1").arg(i);
  EXPECT_EQ(answer.toString(), expected.join(','));
  EXPECT_EQ(bridge_call("rail", "notify", "{}"), "err:Command notify not allowed by ACL");
}

TEST_F(HostBridge, ALateMessageOfAReplacedDocumentIsNotJudgedByItsSuccessor) {
  ASSERT_TRUE(g_app->close_webview("rail"));
  // A script in the bridge's own world keeps a copy of every channel
  // message the document sends, so that one can be sent again after the
  // document is gone: exactly what a message still in flight at the
  // navigation is.
  auto spec = site_view_spec("rail", g_site->url("/remote"));
  ASSERT_TRUE(g_app->add_child_webview("local", spec, {0, 0}, {64, 820}));
  ASSERT_TRUE(wait_loaded("rail", g_site->url("/remote")));
  run_js(
      "rail",
      "window.__sent = []; const s = JSON.stringify; JSON.stringify = function (v) {"
      " const t = s.apply(JSON, arguments); if (v && v.type === 6) window.__sent.push(t); return t; }; true",
      k_bridge_world);
  EXPECT_EQ(bridge_call("rail", "open_link", "{id: 'late'}"), "err:Command open_link not allowed by ACL");
  // This document may call nothing, so its relay refused that itself and
  // sent nothing. The message is made on the channel by hand, with the token
  // the host hands the document when asked.
  run_js("rail",
         "window.__token = null; const add = Set.prototype.add; Set.prototype.add = function (v) {"
         " if (/^[0-9a-f]{32}$/.test(v)) window.__token = v; return add.call(this, v); };"
         "new QWebChannel(qt.webChannelTransport, function (c) { window.__host = c.objects.mirelkinHost;"
         " window.__host.requestToken(); }); true",
         k_bridge_world);
  ASSERT_TRUE(wait_until([] { return run_js("rail", "window.__token", k_bridge_world).isValid(); }));
  run_js("rail", "window.__host.invoke(window.__token, 1, 'open_link', '{\"id\":\"late\"}', false); true",
         k_bridge_world);
  const QString late =
      run_js("rail", "JSON.stringify(window.__sent.filter(m => m.includes('open_link')).pop() || null)",
             k_bridge_world)
          .toString();
  ASSERT_TRUE(late.contains("late")) << late.toStdString();

  ASSERT_TRUE(g_app->navigate_webview("rail", *mirelkin::url::parse("mirelkin://app.localhost/rail.html")));
  ASSERT_TRUE(wait_loaded("rail", "mirelkin://app.localhost/rail.html"));
  const auto invoked = [] {
    std::lock_guard lock(g_world.mutex);
    return std::count_if(g_world.invocations.begin(), g_world.invocations.end(),
                         [](const std::string& i) { return i.find("late") != std::string::npos; });
  };
  // The local page's address would grant open_link; the message is the
  // remote page's and must not run.
  run_js("rail", QStringLiteral("qt.webChannelTransport.send(%1); true").arg(late), k_bridge_world);
  wait_until([] { return false; }, 500);
  EXPECT_EQ(invoked(), 0);
  // The successor's own call is judged by its own address.
  EXPECT_EQ(bridge_call("rail", "open_link", "{id: 'late2'}"), "ok:{\"opened\":\"late2\"}");
  EXPECT_EQ(invoked(), 1);
}

// A call made by hand, the way any script of the page could make it: an
// event to the bridge's relay with a message the page's wrapper would never
// send. Gives "<ok> <payload>" of the answer, or "none" when none came.
std::string crafted_call(std::string_view view, int id, const QString& body_expression, int wait_ms = 3000) {
  run_js(view,
         QStringLiteral(
             "window.__crafted = window.__crafted || {}; window.__crafted[%1] = null;"
             "window.addEventListener('mirelkin-bridge:answer', function (e) {"
             "  var a = JSON.parse(e.detail); if (a.id === %1) window.__crafted[%1] = a.ok + ' ' + a.payload;"
             "});"
             "window.dispatchEvent(new CustomEvent('mirelkin-bridge:call', {detail: JSON.stringify("
             "  {id: %1, command: 'open_link', body: %2, bytes: false})})); true")
             .arg(id)
             .arg(body_expression));
  std::string answer = "none";
  wait_until(
      [&] {
        const QVariant v = run_js(view, QStringLiteral("window.__crafted[%1]").arg(id));
        if (v.typeId() != QMetaType::QString) return false;
        answer = v.toString().toStdString();
        return true;
      },
      wait_ms);
  return answer;
}

std::size_t invocation_count() {
  std::lock_guard lock(g_world.mutex);
  return g_world.invocations.size();
}

TEST_F(HostBridge, NoPageScriptReachesTheChannelAndViewsWithoutGrantsHaveNoBridge) {
  ASSERT_TRUE(g_app->has_webview("rail"));
  ASSERT_TRUE(wait_loaded("rail", "mirelkin://app.localhost/rail.html"));
  // Neither the page itself nor a frame it makes sees the channel's transport.
  EXPECT_EQ(run_js("rail",
                   "const f = document.createElement('iframe'); document.body.append(f);"
                   "[typeof qt, typeof f.contentWindow.qt, typeof window.mirelkinBridge].join(' ')")
                .toString(),
            "undefined undefined object");
  EXPECT_EQ(run_js("rail", "typeof qt.webChannelTransport", k_bridge_world).toString(), "object");

  ASSERT_TRUE(g_app->build_window(window_spec("links")));
  ASSERT_TRUE(
      g_app->add_child_webview("links", site_view_spec("bm-1", g_site->url("/link")), {0, 0}, {300, 300}));
  ASSERT_TRUE(wait_loaded("bm-1", g_site->url("/link")));
  EXPECT_EQ(run_js("bm-1", "[typeof qt, typeof window.mirelkinBridge].join(' ')").toString(),
            "undefined undefined");
  EXPECT_EQ(run_js("bm-1", "typeof qt", k_bridge_world).toString(), "undefined");
}

TEST_F(HostBridge, OversizedAndDeeplyNestedCallsAreRefusedBeforeTheHostReadsThem) {
  ASSERT_TRUE(g_app->has_webview("rail"));
  ASSERT_TRUE(wait_loaded("rail", "mirelkin://app.localhost/rail.html"));
  const std::size_t before = invocation_count();

  // 20 MB of arguments: refused in the page; the host never hears of it.
  run_js("rail",
         "window.__big = null; window.mirelkinBridge.invoke('open_link', {id: 'x'.repeat(20 << 20)})"
         ".then(v => window.__big = 'ok', e => window.__big = 'err:' + e); true");
  QElapsedTimer clock;
  clock.start();
  const std::string during = bridge_call("rail", "open_link", "{id: 'during'}");
  const auto round_trip_ms = clock.elapsed();
  QVariant big;
  ASSERT_TRUE(wait_until([&] {
    big = run_js("rail", "window.__big");
    return big.typeId() == QMetaType::QString;
  }));
  EXPECT_EQ(big.toString().toStdString(), "err:the call is too large: more than " +
                                              std::to_string(host::k_max_call_length) + " characters");
  EXPECT_EQ(during, "ok:{\"opened\":\"during\"}");
  std::printf("rail round trip while a 20 MB call was refused: %lld ms\n",
              static_cast<long long>(round_trip_ms));

  // The same by hand, past the page's wrapper: the relay drops it unanswered.
  EXPECT_EQ(crafted_call("rail", 910001, "'{\"id\":\"' + 'y'.repeat(5 << 20) + '\"}'", 1500), "none");

  // Nested deeper than the bound: refused before anything of it is built.
  EXPECT_EQ(crafted_call("rail", 910002, "'{\"id\":' + '['.repeat(150000) + ']'.repeat(150000) + '}'"),
            "false " + std::string(host::k_call_too_deep));
  EXPECT_EQ(crafted_call("rail", 910003, "'{\"id\":' + '['.repeat(129) + ']'.repeat(129) + '}'"),
            "false " + std::string(host::k_call_too_deep));
  // At the bound the call goes through (the handler reads no array as an id).
  EXPECT_EQ(crafted_call("rail", 910004, "'{\"x\":' + '['.repeat(127) + ']'.repeat(127) + '}'"),
            "true {\"opened\":\"\"}");
  EXPECT_EQ(invocation_count(), before + 2) << "only 'during' and the call at the bound reach the handler";
  EXPECT_EQ(bridge_call("rail", "open_link", "{id: 'after'}"), "ok:{\"opened\":\"after\"}");
}

TEST_F(HostBridge, ALoneSurrogateInTheArgumentsIsReadAsAReplacementCharacter) {
  ASSERT_TRUE(wait_loaded("rail", "mirelkin://app.localhost/rail.html"));
  // What a title cut inside an emoji looks like.
  EXPECT_EQ(bridge_call("rail", "open_link", "{id: 'Hai \\ud83d'}"), "ok:{\"opened\":\"Hai \xEF\xBF\xBD\"}");
  std::lock_guard lock(g_world.mutex);
  EXPECT_EQ(g_world.invocations.back(), "open_link rail local {\"id\":\"Hai \xEF\xBF\xBD\"}");
}

TEST_F(HostBridge, MessagesWithoutAKnownTokenAreRefused) {
  ASSERT_TRUE(g_app->has_webview("rail"));
  // A script that talks to the channel itself, with a token it made up.
  const QString forged = QStringLiteral(
      "window.__forged = null;"
      "new QWebChannel(qt.webChannelTransport, function (c) {"
      "  var h = c.objects.mirelkinHost;"
      "  h.answered.connect(function (t, id, ok, p) { if (t === 'f00d') window.__forged = ok + ' ' + p; });"
      "  h.invoke('f00d', 1, 'open_link', '{\"id\":\"x\"}', false);"
      "}); true");
  run_js("rail", forged, k_bridge_world);
  QVariant answer;
  ASSERT_TRUE(wait_until([&] {
    answer = run_js("rail", "window.__forged", k_bridge_world);
    return answer.typeId() == QMetaType::QString;
  }));
  EXPECT_EQ(answer.toString(), "false Command open_link not allowed by ACL");
}

// ---- view handlers ------------------------------------------------------------

TEST(HostViews, NavigationRefusalKeepsThePageAndTitlesAreReported) {
  ASSERT_TRUE(g_app->build_window(window_spec("nav")));
  auto spec = site_view_spec("nav-v", g_site->url("/start"));
  spec.on_navigation = [](host::App&, const mirelkin::url::Url& url) {
    std::lock_guard lock(g_world.mutex);
    g_world.navigations.push_back(url.href());
    return url.pathname() != "/blocked";
  };
  spec.on_title_changed = [](host::App&, std::string_view view, std::string title) {
    std::lock_guard lock(g_world.mutex);
    g_world.titles.push_back(std::string(view) + " " + title);
  };
  spec.on_new_window = [](host::App&, const mirelkin::url::Url& url) {
    std::lock_guard lock(g_world.mutex);
    g_world.new_windows.push_back(url.href());
  };
  ASSERT_TRUE(g_app->add_child_webview("nav", spec, {0, 0}, {600, 400}));
  ASSERT_TRUE(wait_loaded("nav-v", g_site->url("/start")));

  run_js("nav-v", "location.href = '/blocked'; true");
  ASSERT_TRUE(wait_until([] {
    std::lock_guard lock(g_world.mutex);
    return !g_world.navigations.empty() && g_world.navigations.back().ends_with("/blocked");
  }));
  // Give a wrongly allowed navigation the time to commit.
  wait_until([] { return false; }, 500);
  EXPECT_EQ(host::qt::webview_widget(*g_app, "nav-v")->url().toString(), g_site->url("/start"));
  EXPECT_EQ(run_js("nav-v", "document.body.textContent").toString(), "/start");

  ASSERT_TRUE(g_app->eval_script("nav-v", "document.title = 'Hello'"));
  EXPECT_TRUE(wait_until([] {
    std::lock_guard lock(g_world.mutex);
    return !g_world.titles.empty() && g_world.titles.back() == "nav-v Hello";
  }));

  const auto views_before = g_app->list_window_webviews("nav");
  run_js("nav-v", QStringLiteral("window.open('%1'); true").arg(g_site->url("/popup")));
  EXPECT_TRUE(wait_until([] {
    std::lock_guard lock(g_world.mutex);
    return !g_world.new_windows.empty();
  }));
  {
    std::lock_guard lock(g_world.mutex);
    EXPECT_EQ(g_world.new_windows.back(), g_site->url("/popup").toStdString());
  }
  EXPECT_EQ(g_app->list_window_webviews("nav"), views_before);
}

TEST(HostViews, OtherSchemesReachThePolicyFromEveryFrameAndNeverTheSystem) {
  // Were the engine to hand an address to the system itself, it would come here.
  UrlCatcher system;
  for (const char* scheme : {"x-test-scheme", "mailto", "ftp"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &system, "open");
  ASSERT_TRUE(g_app->build_window(window_spec("ext")));
  auto spec = site_view_spec("ext-v", g_site->url("/ext"));
  auto seen = std::make_shared<std::vector<std::string>>();
  spec.on_navigation = [seen](host::App&, const mirelkin::url::Url& url) {
    seen->push_back(url.href());
    return true;  // even a policy that lets everything through
  };
  ASSERT_TRUE(g_app->add_child_webview("ext", spec, {0, 0}, {600, 400}));
  ASSERT_TRUE(wait_loaded("ext-v", g_site->url("/ext")));
  // Script navigations with no user action: the top frame, then a frame.
  run_js("ext-v", "setTimeout(() => { location.href = 'x-test-scheme:top'; }, 0); true");
  run_js("ext-v",
         "const f = document.createElement('iframe'); f.src = '/inner'; document.body.append(f);"
         "f.onload = () => { f.contentWindow.location.href = 'mailto:frame@b.example'; }; true");
  ASSERT_TRUE(wait_until([&] {
    return std::count(seen->begin(), seen->end(), "x-test-scheme:top") == 1 &&
           std::count(seen->begin(), seen->end(), "mailto:frame@b.example") == 1;
  })) << testing::PrintToString(*seen);
  wait_until([] { return false; }, 500);
  EXPECT_TRUE(system.opened.empty()) << system.opened.front().toStdString();
  EXPECT_EQ(host::qt::webview_widget(*g_app, "ext-v")->url().toString(), g_site->url("/ext"));
  for (const char* scheme : {"x-test-scheme", "mailto", "ftp"}) QDesktopServices::unsetUrlHandler(scheme);
}

// The view "dl-v" of window "dl" on /page, whose download handler records
// each event and saves every download as saved.txt in the test's folder;
// made where an earlier test has not made it.
testing::AssertionResult download_view() {
  if (!g_app->has_window("dl") && !g_app->build_window(window_spec("dl")))
    return testing::AssertionFailure() << "cannot build window dl";
  if (!g_app->has_webview("dl-v")) {
    auto spec = site_view_spec("dl-v", g_site->url("/page"));
    spec.on_download = [](host::App&, host::DownloadEvent& event) {
      std::lock_guard lock(g_world.mutex);
      if (event.kind == host::DownloadEvent::Kind::requested) {
        g_world.downloads.push_back("requested " + event.destination.filename().string());
        event.destination = g_download_dir / "saved.txt";
      } else {
        g_world.downloads.push_back("finished " + event.final_path.value_or("").string() + " " +
                                    (event.success ? "ok" : "failed"));
      }
      return true;
    };
    if (auto added = g_app->add_child_webview("dl", spec, {0, 0}, {600, 400}); !added)
      return testing::AssertionFailure() << "cannot add the view: " << added.error();
  }
  if (!wait_loaded("dl-v", g_site->url("/page"))) return testing::AssertionFailure() << "/page did not load";
  return testing::AssertionSuccess();
}

TEST(HostViews, DownloadGoesWhereTheHandlerSays) {
  ASSERT_TRUE(download_view());
  // Replies with no name of their own are offered without one (the handler
  // names them), never as the engine's placeholder or the folder above.
  for (const char* path : {"/noname/", "/dots/"}) {
    SCOPED_TRACE(path);
    const std::size_t seen = [] {
      std::lock_guard lock(g_world.mutex);
      return g_world.downloads.size();
    }();
    run_js("dl-v", QStringLiteral("location.href = '%1'; true").arg(path));
    ASSERT_TRUE(wait_until([seen] {
      std::lock_guard lock(g_world.mutex);
      return g_world.downloads.size() >= seen + 2;
    }));
    std::lock_guard lock(g_world.mutex);
    EXPECT_EQ(g_world.downloads[seen], "requested ");
  }
  {
    std::lock_guard lock(g_world.mutex);
    g_world.downloads.clear();
  }
  std::filesystem::remove(g_download_dir / "saved.txt");
  run_js("dl-v", "location.href = '/file.txt'; true");
  ASSERT_TRUE(wait_until([] {
    std::lock_guard lock(g_world.mutex);
    return g_world.downloads.size() >= 2;
  }));
  std::lock_guard lock(g_world.mutex);
  EXPECT_EQ(g_world.downloads[0], "requested file.txt");
  EXPECT_EQ(g_world.downloads[1], "finished " + (g_download_dir / "saved.txt").string() + " ok");
  std::ifstream saved(g_download_dir / "saved.txt");
  std::string text;
  std::getline(saved, text);
  EXPECT_EQ(text, "isi fail");
}

TEST(HostViews, ADownloadNeverReplacesAFileThatIsThere) {
  ASSERT_TRUE(download_view());
  const auto kept = g_download_dir / "saved.txt";
  for (const auto& entry : std::filesystem::directory_iterator(g_download_dir)) {
    if (entry.path() != kept) std::filesystem::remove_all(entry.path());
  }
  std::ofstream(kept) << "milik pengguna\n";
  {
    std::lock_guard lock(g_world.mutex);
    g_world.downloads.clear();
  }
  run_js("dl-v", "location.href = '/file.txt'; true");
  ASSERT_TRUE(wait_until([] {
    std::lock_guard lock(g_world.mutex);
    return g_world.downloads.size() >= 2;
  }));
  std::lock_guard lock(g_world.mutex);
  EXPECT_EQ(g_world.downloads[1], "finished " + (g_download_dir / "saved (1).txt").string() + " ok");
  std::string text;
  std::getline(std::ifstream(kept), text);
  EXPECT_EQ(text, "milik pengguna");
}

// A file dragged onto the widget and dropped, as the window system would
// deliver it.
void send_file_drop(QWidget* target) {
  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile((g_download_dir / "dropped.txt").string().c_str())});
  const QPoint at(50, 50);
  QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &move);
  wait_until([] { return false; }, 200);
  QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
  wait_until([] { return false; }, 800);
}

TEST(HostViews, FileDropsReachThePageOnlyWhenTheHostLeavesThemToIt) {
  struct Row {
    const char* name;
    bool host_file_drop;
    const char* page_saw;
  };
  const std::vector<Row> rows = {
      {"left to the page", false, "dragenter,dragover,drop"},
      {"host handles drops", true, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string window = std::string("drop-") + (row.host_file_drop ? "host" : "page");
    const std::string label = window + "-v";
    ASSERT_TRUE(g_app->build_window(window_spec(window)));
    auto spec = site_view_spec(label, g_site->url("/drop"));
    spec.host_file_drop = row.host_file_drop;
    ASSERT_TRUE(g_app->add_child_webview(window, spec, {0, 0}, {600, 400}));
    ASSERT_TRUE(wait_loaded(label, g_site->url("/drop")));
    run_js(label,
           "window.__ev = []; ['dragenter', 'dragover', 'drop'].forEach(n =>"
           " document.addEventListener(n, e => { e.preventDefault(); window.__ev.push(n); })); true");
    auto* view = host::qt::webview_widget(*g_app, label);
    send_file_drop(view->focusProxy() ? view->focusProxy() : view);
    EXPECT_EQ(run_js(label, "window.__ev.join(',')").toString(), row.page_saw);
    EXPECT_EQ(has_event(window, host::WindowEvent::Kind::other), row.host_file_drop);
    EXPECT_EQ(view->url().toString(), g_site->url("/drop"));
  }
}

// ---- facilities -----------------------------------------------------------------

TEST(HostFacilities, NotificationGoesOverTheSessionBusWithMarkupEscaped) {
  ASSERT_NE(g_notifications, nullptr) << "no session bus";
  const std::size_t before = g_notifications->shown.size();
  ASSERT_TRUE(g_app->show_notification("Mirelkin · Muat turun", "a <b> & c"));
  // This one, whatever notifications of earlier tests are still arriving:
  // its body as sent or as escaped (any other form never arrives).
  std::size_t at = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        for (at = before; at < g_notifications->shown.size(); ++at) {
          const QString& body = g_notifications->shown[at].body;
          if (body == "a <b> & c" || body == "a &lt;b&gt; &amp; c") return true;
        }
        return false;
      },
      5000));
  const auto& shown = g_notifications->shown[at];
  EXPECT_EQ(shown.app_name, "Mirelkin");
  EXPECT_EQ(shown.summary, "Mirelkin · Muat turun");
  EXPECT_EQ(shown.body, "a &lt;b&gt; &amp; c");
  EXPECT_EQ(shown.hints.value("desktop-entry").toString(), "com.mirelkin.app");
}

TEST(HostFacilities, TrayIconMenuAndClicks) {
  static std::vector<std::string> heard;
  host::TrayIconSpec spec;
  spec.id = "main";
  spec.icon = host::Picture{.width = 2, .height = 2, .rgba = std::vector<std::uint8_t>(16, 200)};
  spec.tooltip = "Mirelkin";
  spec.menu_on_left_click = false;
  spec.on_menu_event = [](host::App&, std::string_view id) { heard.push_back("menu " + std::string(id)); };
  spec.on_icon_event = [](host::App&, const host::TrayIconEvent& e) {
    heard.push_back("icon " + std::to_string(int(e.kind)) + " " + std::to_string(int(e.button)) + " " +
                    std::to_string(int(e.state)));
  };
  const auto icons_before = qApp->findChildren<QSystemTrayIcon*>();
  ASSERT_TRUE(g_app->build_tray_icon(spec));
  EXPECT_TRUE(g_app->has_tray_icon("main"));
  EXPECT_FALSE(g_app->has_tray_icon("other"));
  const host::Menu menu = {
      {.kind = host::MenuEntry::Kind::item, .id = "open", .label = "Buka & Lihat"},
      {.kind = host::MenuEntry::Kind::separator, .id = "s1", .label = ""},
      {.kind = host::MenuEntry::Kind::check_item, .id = "autostart", .label = "Mula", .checked = true},
  };
  // From a worker: the menu is built on the main thread and waited for.
  std::atomic<bool> done = false;
  host::Status status;
  std::thread worker([&] {
    status = g_app->set_tray_menu("main", menu);
    done = true;
  });
  ASSERT_TRUE(wait_until([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(status);
  EXPECT_FALSE(g_app->set_tray_menu("other", menu));
  EXPECT_TRUE(g_app->set_tray_tooltip("main", "Mirelkin (3)"));

  // The one icon this test made, whatever other tests left.
  auto icons = qApp->findChildren<QSystemTrayIcon*>();
  icons.removeIf([&](QSystemTrayIcon* i) { return icons_before.contains(i); });
  ASSERT_EQ(icons.size(), 1);
  QSystemTrayIcon* icon = icons.front();
  EXPECT_EQ(icon->toolTip(), "Mirelkin (3)");
  ASSERT_NE(icon->contextMenu(), nullptr);
  const auto actions = icon->contextMenu()->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), "Buka && Lihat") << "an ampersand is shown, not taken as a mnemonic";
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_TRUE(actions[2]->isCheckable());
  EXPECT_TRUE(actions[2]->isChecked());
  actions[2]->trigger();
  emit icon->activated(QSystemTrayIcon::Trigger);
  emit icon->activated(QSystemTrayIcon::Context);
  emit icon->activated(QSystemTrayIcon::MiddleClick);
  emit icon->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_EQ(heard, (std::vector<std::string>{"menu autostart", "icon 0 0 0", "icon 0 1 0", "icon 0 2 0",
                                             "icon 1 0 0"}));
  EXPECT_FALSE(icon->contextMenu()->isVisible()) << "a left click opened the menu";

  spec.id = "bad";
  spec.icon = {};
  EXPECT_FALSE(g_app->build_tray_icon(spec));
}

TEST(HostFacilities, TrayMenuReplacedFromOneOfItsOwnEntries) {
  static std::vector<std::string> heard;
  static const host::Menu k_second = {
      {.kind = host::MenuEntry::Kind::item, .id = "after", .label = "Selepas"},
      {.kind = host::MenuEntry::Kind::separator, .id = "s", .label = ""},
      {.kind = host::MenuEntry::Kind::item, .id = "quit", .label = "Keluar"},
  };
  host::TrayIconSpec spec;
  spec.id = "swap";
  spec.icon = host::Picture{.width = 2, .height = 2, .rgba = std::vector<std::uint8_t>(16, 90)};
  spec.tooltip = "Swap";
  spec.on_menu_event = [](host::App& app, std::string_view id) {
    heard.push_back(std::string(id));
    if (id == "replace") {
      EXPECT_TRUE(app.set_tray_menu("swap", k_second));
    }
  };
  ASSERT_TRUE(g_app->build_tray_icon(spec));
  ASSERT_TRUE(g_app->set_tray_menu(
      "swap", {{.kind = host::MenuEntry::Kind::item, .id = "before", .label = "Sebelum"},
               {.kind = host::MenuEntry::Kind::item, .id = "replace", .label = "Ganti"}}));

  QSystemTrayIcon* icon = nullptr;
  for (auto* candidate : qApp->findChildren<QSystemTrayIcon*>()) {
    if (candidate->toolTip() == "Swap") icon = candidate;
  }
  ASSERT_NE(icon, nullptr);
  QMenu* menu = icon->contextMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  QPointer<QAction> replaced = menu->actions()[1];
  // The entry's own handler replaces the menu while the entry is running.
  replaced->trigger();
  EXPECT_EQ(icon->contextMenu(), menu) << "the icon keeps one menu";
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), "Selepas");
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), "Keluar");
  actions[0]->trigger();
  EXPECT_EQ(heard, (std::vector<std::string>{"replace", "after"}));
  // The replaced entries go once the event loop is back.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(replaced.isNull());
}

TEST(HostViews, PrintingOpensADialogWithoutHoldingTheCaller) {
  ASSERT_TRUE(site_like_view());
  const auto before = QApplication::topLevelWidgets().size();
  ASSERT_TRUE(g_app->print_webview("mirel"));
  QPrintDialog* dialog = nullptr;
  ASSERT_TRUE(wait_until(
      [&] {
        for (auto* w : QApplication::topLevelWidgets()) {
          if (auto* d = qobject_cast<QPrintDialog*>(w); d && d->isVisible()) dialog = d;
        }
        return dialog != nullptr;
      },
      5000));
  EXPECT_GT(QApplication::topLevelWidgets().size(), before);
  dialog->reject();
  EXPECT_FALSE(g_app->print_webview("nothing"));
}

TEST(HostViews, AViewWithoutADownloadHandlerNeverDownloads) {
  ASSERT_TRUE(g_app->build_window(window_spec("nodl")));
  ASSERT_TRUE(
      g_app->add_child_webview("nodl", site_view_spec("nodl-v", g_site->url("/page")), {0, 0}, {300, 300}));
  ASSERT_TRUE(wait_loaded("nodl-v", g_site->url("/page")));
  run_js("nodl-v", "location.href = '/file.txt'; true");
  wait_until([] { return false; }, 800);
  EXPECT_FALSE(std::filesystem::exists(g_download_dir / "file.txt"));
  EXPECT_EQ(host::qt::webview_widget(*g_app, "nodl-v")->url().toString(), g_site->url("/page"));
}

// ---- start-up rules, in child copies ------------------------------------------------

TEST(HostStartup, DrawsInSoftwareWhereTheDisplaysGlIsASoftwareRasteriser) {
  // This suite's display is Xvfb: no direct rendering path.
  ASSERT_EQ(mirelkin::platform::display_gl_path(), mirelkin::platform::GlPath::software);
  EXPECT_EQ(QQuickWindow::sceneGraphBackend(), QStringLiteral("software"));
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("libLLVM"), std::string::npos) << "the software GL stack was loaded";
  EXPECT_EQ(mirelkin::platform::display_gl_path(":9999"), mirelkin::platform::GlPath::unknown);
}

TEST(HostStartup, ALocalPageLoadsEvenWhenTheFirstOutsidePageNeverDoes) {
  const ChildRun run = run_child({"--child=local-page-waits-at-most"}, 30000);
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains("rail loaded, early script: kept")) << run.out.toStdString();
}

TEST(HostStartup, SetupFailureAndExitRequest) {
  const ChildRun failed = run_child({"--child=setup-fails"});
  EXPECT_EQ(failed.code, 101);
  EXPECT_TRUE(failed.err.contains("Failed to setup app: no window for you\n")) << failed.err.toStdString();
  const ChildRun exited = run_child({"--child=exit-7"});
  EXPECT_EQ(exited.code, 7) << exited.err.toStdString();
}

TEST(HostStartup, NotificationsWithoutASessionBusNeverHoldTheLoop) {
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  const ChildRun run = run_child({"--child=notify-without-bus"}, 30000, environment);
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains("notified 3")) << run.out.toStdString();
}

TEST(HostStartup, SecondLaunchHandsOverAndEndsBeforeAnyWindow) {
  const auto mark =
      std::filesystem::temp_directory_path() / ("mirelkin-handled-" + std::to_string(::getpid()));
  std::filesystem::remove(mark);
  QProcess first;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("MIRELKIN_TEST_HANDLED_MARK", QString::fromStdString(mark.string()));
  first.setProcessEnvironment(environment);
  first.start(QCoreApplication::applicationFilePath(), {"--child=single-first"});
  ASSERT_TRUE(first.waitForStarted(5000));
  ASSERT_TRUE(wait_until([&] { return first.readAllStandardOutput().contains("ready"); }, 20000));
  const ChildRun second = run_child({"--child=single-second", "--hidden", "x"});
  EXPECT_EQ(second.code, 0) << second.err.toStdString();
  // The answer came once the running copy had handled the launch.
  EXPECT_TRUE(std::filesystem::exists(mark)) << "the second copy ended before its launch was handled";
  std::filesystem::remove(mark);
  EXPECT_FALSE(second.out.contains("window")) << "the second copy made a window";
  ASSERT_TRUE(wait_until([&] { return first.state() == QProcess::NotRunning; }, 20000));
  EXPECT_EQ(first.exitCode(), 0);
  const QByteArray said = first.readAllStandardOutput();
  EXPECT_TRUE(said.contains("second launch: --child=single-second --hidden x")) << said.toStdString();
}

}  // namespace
