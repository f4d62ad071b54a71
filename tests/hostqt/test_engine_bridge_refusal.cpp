// The bridge with documents that may call nothing, and call ids across the
// whole range the relay takes, against the real engine.

#include "host/qt/bridge_object.h"
#include "tests/hostqt/engine_support.h"

namespace {

constexpr char k_window[] = "refusal";

// Shows `address` in a fresh document of the view `label`: the view is made
// in this file's window when no view has that label, navigated otherwise.
bool fresh_document(const std::string& label, const QString& address) {
  if (!g_app->has_window(k_window) && !g_app->build_window(window_spec(k_window))) return false;
  const auto parsed = mirelkin::url::parse(address.toStdString());
  if (!parsed) return false;
  if (g_app->has_webview(label)) {
    // Marks the document that goes, so that a reload of the same address
    // is not taken for the new one.
    run_js(label, "window.__replaced = true");
    if (!g_app->navigate_webview(label, *parsed)) return false;
    if (!wait_until([&] { return run_js(label, "window.__replaced === undefined").toBool(); })) return false;
  } else {
    host::WebviewSpec spec;
    spec.label = label;
    spec.address = *parsed;
    if (label == "rail") spec.address = host::LocalPage{"rail.html"};
    if (!g_app->add_child_webview(k_window, std::move(spec), {0, 0}, {400, 400})) return false;
  }
  return wait_loaded(label, address);
}

host::qt::BridgeObject* bridge_of(std::string_view label) {
  auto* widget = host::qt::webview_widget(*g_app, label);
  return widget ? widget->page()->findChild<host::qt::BridgeObject*>() : nullptr;
}

// Waits for the page's `window.<name>` to hold a text and gives it, or "none".
std::string page_text(std::string_view view, const QString& name, int ms = 15000) {
  std::string text = "none";
  wait_until(
      [&] {
        const QVariant v = run_js(view, "window." + name);
        if (v.typeId() != QMetaType::QString) return false;
        text = v.toString().toStdString();
        return true;
      },
      ms);
  return text;
}

// A fence for "nothing reached the host": a call sent by hand on the view's
// channel after everything else its document sent. The channel delivers in
// order, so once the host has counted this one, it has counted all before
// it. Gives the count of calls received at that moment, the fence included.
std::uint64_t calls_received_after_fence(std::string_view view) {
  auto* bridge = bridge_of(view);
  if (!bridge) return 0;
  const std::uint64_t before = bridge->calls_received();
  run_js(view,
         "new QWebChannel(qt.webChannelTransport, function (c) {"
         "  c.objects.mirelkinHost.invoke('fence', 1, 'fence', '{}', false); }); true",
         k_bridge_world);
  wait_until([&] { return bridge->calls_received() > before; });
  return bridge->calls_received();
}

TEST(HostBridgeRefusal, ADocumentWithNoGrantRefusesItsCallsItselfWithTheHostsText) {
  ASSERT_TRUE(fresh_document("rail", "mirelkin://app.localhost/rail.html"));
  ASSERT_TRUE(fresh_document("mirel", "about:blank"));
  auto* bridge = bridge_of("mirel");
  ASSERT_NE(bridge, nullptr);
  // The first answer also means that the document has its token.
  EXPECT_EQ(bridge_call("mirel", "notify", "{title: 'a', body: 'b'}"),
            "err:Command notify not allowed by ACL");
  const std::uint64_t before = bridge->calls_received();

  // The rail calls one after the other until the refusals are in (at most
  // 20,000 calls), keeping the slowest round trip.
  run_js("rail",
         "window.__trip = null; window.__stop = false; (async () => { let worst = 0, i = 0;"
         " for (; i < 20000 && !window.__stop; i++) { const t = performance.now();"
         "   await window.mirelkinBridge.invoke('open_link', {id: 'trip'});"
         "   worst = Math.max(worst, performance.now() - t); }"
         " window.__trip = worst.toFixed(1) + ' ms over ' + i + ' calls'; })(); true");
  // Meanwhile four calls of just under the largest message at once, with
  // small ones of every kind among them.
  run_js("mirel",
         QStringLiteral(
             "window.__refused = null; (function () { const big = 'x'.repeat(%1 - 200);"
             " const names = ['notify', 'big', 'plugin:app|name', 'big', 'open_link', 'big', 'Set_unread',"
             "   'plugin:opener|open_url', 'big', 'print_page'];"
             " Promise.all(names.map(n => (n === 'big' ? window.mirelkinBridge.invoke('set_links', {x: big})"
             "   : window.mirelkinBridge.invoke(n, {n: 1})).then(v => 'ok', e => String(e))))"
             " .then(a => window.__refused = a.join('|')); })(); true")
             .arg(host::k_max_call_length));
  const std::string refused = page_text("mirel", "__refused");
  run_js("rail", "window.__stop = true");
  EXPECT_EQ(refused,
            "Command notify not allowed by ACL|Command set_links not allowed by ACL|"
            "Command plugin:app|name not allowed by ACL|Command set_links not allowed by ACL|"
            "Command open_link not allowed by ACL|Command set_links not allowed by ACL|"
            "Command Set_unread not allowed by ACL|Command plugin:opener|open_url not allowed by ACL|"
            "Command set_links not allowed by ACL|Command print_page not allowed by ACL");
  std::printf(
      "slowest rail round trip while a document with no grant sent four calls of %zu characters: %s\n",
      host::k_max_call_length - 200, page_text("rail", "__trip", 60000).c_str());
  EXPECT_EQ(calls_received_after_fence("mirel"), before + 1) << "refused calls reached the host";
}

TEST(HostBridgeRefusal, AGrantedDocumentsCallsStillReachTheHost) {
  // A document with grants (the rail's) still sends every call, refused ones
  // included: the host judges them all.
  ASSERT_TRUE(fresh_document("rail", "mirelkin://app.localhost/rail.html"));
  auto* bridge = bridge_of("rail");
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge_call("rail", "open_link", "{id: 'g'}"), "ok:{\"opened\":\"g\"}");
  const std::uint64_t before = bridge->calls_received();
  EXPECT_EQ(bridge_call("rail", "notify", "{}"), "err:Command notify not allowed by ACL");
  EXPECT_EQ(bridge_call("rail", "open_link", "{id: 'h'}"), "ok:{\"opened\":\"h\"}");
  EXPECT_EQ(calls_received_after_fence("rail"), before + 3);
}

TEST(HostBridgeRefusal, CallIdsAcrossTheWholeSafeIntegerRangeGetTheirAnswers) {
  ASSERT_TRUE(fresh_document("rail", "mirelkin://app.localhost/rail.html"));
  EXPECT_EQ(bridge_call("rail", "open_link", "{id: 'warm'}"), "ok:{\"opened\":\"warm\"}");
  struct Row {
    const char* name;
    const char* id;  // JS expression
  };
  const Row rows[] = {
      {"just above a 32-bit int", "2 ** 31"},
      {"above 32 bits", "2 ** 32 + 5"},
      {"largest safe integer", "Number.MAX_SAFE_INTEGER"},
      {"smallest safe integer", "Number.MIN_SAFE_INTEGER"},
      {"below a 32-bit int", "-(2 ** 31) - 1"},
      {"zero", "0"},
      {"minus one", "-1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string mark = std::string("id-") + row.name;
    const auto ran = [&] {
      std::lock_guard lock(g_world.mutex);
      return std::count_if(g_world.invocations.begin(), g_world.invocations.end(),
                           [&](const std::string& i) { return i.find(mark) != std::string::npos; });
    };
    // By hand, as any script of the page may call the relay.
    run_js("rail", QStringLiteral("window.__id = null; (function () { const id = %1;"
                                  "window.addEventListener('mirelkin-bridge:answer', function (e) {"
                                  "  const a = JSON.parse(e.detail);"
                                  "  if (a.id === id) window.__id = a.ok + ' ' + a.payload; });"
                                  "window.dispatchEvent(new CustomEvent('mirelkin-bridge:call', {detail:"
                                  "  JSON.stringify({id: id, command: 'open_link', body: JSON.stringify("
                                  "  {id: '%2'}), bytes: false})})); })(); true")
                       .arg(QString::fromLatin1(row.id), QString::fromStdString(mark)));
    EXPECT_EQ(page_text("rail", "__id", 5000), "true {\"opened\":\"" + mark + "\"}");
    EXPECT_EQ(ran(), 1);
  }
}

}  // namespace
