// The site start-up script, filled for a loopback test site and injected at
// document creation in every frame (so that its own guard is what keeps it to
// the site's top frame), against a test server whose feed answers each test sets.

#include "src/site_script.h"
#include "tests/pages/harness.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using pages::HttpReply;
using pages::HttpServer;
using pages::PageWorld;
using pages::StubOptions;

// Drives the site start-up script through a PageWorld harness and a local HttpServer. Each fixture
// test calls start() to route the pages, build the world and inject the script filled with a host,
// then loads a page. It then reads back the recorded timers in window.__timers, the bridge calls,
// the requests the server saw, and the number kept in localStorage. With manual_timers the
// script's timers are only recorded, so a poll runs only when fire() calls one by hand. s() turns
// a QString into std::string so gtest comparisons print readable text on failure.
std::string s(const QString& q) { return q.toStdString(); }

// Sends the host through site_script and back. The same text is injected as a page script, and the
// guard test also evaluates it directly with new Function.
QString filled_script(const QString& host) {
  return QString::fromStdString(mirelkin::shell::site_script(host.toStdString()));
}

// A JSON array of texts, for handing values to the page.
QString json_texts(const QStringList& texts) {
  // Compact output is one line in which every text is JSON-escaped. Quotes, backslashes, line
  // separators and NUL therefore reach the page as exact string values when this is substituted
  // into a script with arg().
  return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact));
}

// start() replaces %1 with the server's port. The links cover mixed-case PDF names, the download
// attribute, another host and port, target="_blank", a link with no href, and SVG links. The
// inline script records 'link' from the #pdf listener and 'document' from a capturing listener on
// document. An expected "[]" therefore means the click never reached even the document's capture
// phase.
constexpr char k_site_page[] =
    R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Laman</title></head><body>
<a id="pdf" href="/docs/Laporan.PDF?x=1&amp;dl=0&amp;y=2#bah2"><b id="pdf-inner">PDF</b></a>
<a id="pdf-relative" href="docs/Mixed.Pdf">relative</a>
<a id="pdf-download" href="/docs/a.pdf" download>download</a>
<a id="pdf-other-host" href="http://localhost:%1/docs/a.pdf">other host</a>
<a id="pdf-other-port" href="http://127.0.0.1:9/docs/a.pdf">other port</a>
<a id="pdf-blank" href="/docs/b.pdf" target="_blank">pdf, new window</a>
<a id="html" href="/other">plain</a>
<a id="blank" href="/other?a=1" target="_blank"><i id="blank-inner">new window</i></a>
<a id="blank-external" href="https://example.invalid/x" target="_blank">external</a>
<a id="blank-download" href="/f.txt" target="_blank" download>download, new window</a>
<a id="blank-empty" target="_blank">no address</a>
<svg width="300" height="40">
<a id="svg-blank" href="/svg/page?b=1" target="_blank"><text id="svg-blank-text" x="0" y="15">svg</text></a>
<a id="svg-xlink-blank" xlink:href="svg/xlink" target="_blank"><text x="0" y="35">xlink</text></a>
<a id="svg-pdf" href="docs/Peta.PDF#hal3"><text id="svg-pdf-text" x="100" y="15">svg pdf</text></a>
</svg>
<script>
window.__pageSaw = [];
document.getElementById('pdf').addEventListener('click', function () { window.__pageSaw.push('link'); });
document.addEventListener('click', function (e) { window.__pageSaw.push('document'); }, true);
</script>
</body></html>)";

// Its iframe loads /frame from the same site, so one page holds a top document and a framed
// document of the site.
constexpr char k_framed_page[] = R"(<!DOCTYPE html><html><body><iframe src="/frame"></iframe></body></html>)";

// Carries no script or links of its own. Anything found in a document built from it comes from the
// injected script.
constexpr char k_plain_page[] = R"(<!DOCTYPE html><html><body>plain</body></html>)";

// server is declared before world, so world is destroyed first while the server it talks to still
// exists.
class SitePage : public ::testing::Test {
 protected:
  // Sets up the site on the test server and a page with the stub and the script.
  void start(const StubOptions& options, std::optional<QString> host = std::nullopt) {
    // The Set-Cookie here is what later feed requests are checked to carry back as "sid=abc".
    HttpReply page{200,
                   "text/html",
                   QByteArray(k_site_page).replace("%1", QByteArray::number(server.port())),
                   {{"Set-Cookie", "sid=abc; Path=/"}}};
    server.route("/page", page);
    server.route("/framed", HttpReply{200, "text/html", k_framed_page, {}});
    server.route("/frame", HttpReply{200, "text/html", k_plain_page, {}});
    server.route("/plain", HttpReply{200, "text/html", k_plain_page, {}});
    // emplace destroys any earlier world first. start() can therefore be called again in the same
    // test, with a different host, against the same server.
    world.emplace(options);
    // A test that passes a host fills the script for a host that may differ from the one the page
    // is served on. Otherwise it uses the test server's own host.
    world->add_script("site", filled_script(host.value_or(server.host())));
    // The page stays put; the test reads where it wanted to go.
    world->page().allow = [](const QUrl& url) {
      // Only data URLs and the four routed pages are followed. PDF links, /other and outside
      // addresses are recorded in page().navigations but never loaded, so location stays /page.
      return url.scheme() == "data" || url.path() == "/page" || url.path() == "/framed" ||
             url.path() == "/frame" || url.path() == "/plain";
    };
  }

  // server.url builds the full address on the test server.
  bool load(const QString& target) { return world->load(QUrl(server.url(target))); }

  // Runs the recorded timer of `kind` ("timeout" or "interval").
  void fire(const char* kind) {
    // Calls fn of the earliest recorded timer of that kind. For 'timeout' this is the 2500 ms
    // start-up timer and for 'interval' the 60000 ms one, because both are recorded when the page
    // starts.
    world->js(
        QStringLiteral("window.__timers.filter(function (t) { return t.kind === '%1'; })[0].fn()").arg(kind));
  }

  // Returned as JSON: a stored "7" reads as "\"7\"", and a missing item reads as null.
  QString stored() { return world->json("localStorage.getItem('mirel-desktop-last')"); }

  HttpServer server;
  std::optional<PageWorld> world;
};

// Runs on real timers. The first request may come only after the 2500 ms one-shot timer, so at
// least 2000 ms must pass, which leaves slack for timer granularity.
TEST_F(SitePage, FirstPollAfterStartShowsNothingAndRecordsTheNumber) {
  start({});
  server.route("/notifications/feed",
               HttpReply{200,
                         "application/json",
                         R"({"ok":true,"items":[{"title":"lama","body":"x"}],"last":7,"unread":3})",
                         {}});
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(load("/page"));
  // Allows up to 20000 ms, because the real start-up delay has to elapse first.
  ASSERT_TRUE(pages::wait_until([&] { return !server.requests_to("/notifications/feed").empty(); }, 20000));
  // The first poll waits for its one-shot timer.
  EXPECT_GE(clock.elapsed(), 2000);
  ASSERT_TRUE(pages::wait_until([&] { return world->call_count() >= 1; }));
  // Waits a little longer so that any extra notify would land before the exact comparison.
  pages::settle(200);
  // Nothing was stored yet, so the poll asks after=0 and the item "lama" is not notified. Only the
  // unread count is sent, and 7 becomes the known number.
  EXPECT_EQ(s(world->calls()), R"([{"cmd":"set_unread","args":{"n":3}}])");
  EXPECT_EQ(s(stored()), "\"7\"");
  const auto polls = server.requests_to("/notifications/feed");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(s(polls[0].target), "/notifications/feed?after=0");
  EXPECT_EQ(s(polls[0].cookie), "sid=abc");
  EXPECT_EQ(s(world->json("window.__timers")),
            R"([{"kind":"timeout","delay":2500},{"kind":"interval","delay":60000}])");
}

// The rows share one page and run in order, and each row's after is the number stored by the rows
// before it. Traced: the first row stores 7, the next asks after=7 and stores 11, and the lower 4
// keeps 11. Then ok-without-items, ok false, 500 and non-JSON all keep 11. T5 arrives with 12 and
// is shown, and the same reply again asks after=12 and shows nothing.
TEST_F(SitePage, PollsNotifyStoreAndCount) {
  start({.manual_timers = true});
  ASSERT_TRUE(load("/page"));
  EXPECT_EQ(s(world->json("window.__timers")),
            R"([{"kind":"timeout","delay":2500},{"kind":"interval","delay":60000}])");
  struct Row {
    const char* name;
    const char* timer;
    HttpReply reply;
    const char* after;   // the poll's query value
    const char* calls;   // invocations it causes
    const char* stored;  // the stored number afterwards
  };
  const Row rows[] = {
      {"first use only records",
       "timeout",
       {200,
        "application/json",
        R"({"ok":true,"items":[{"title":"lama","body":"x"}],"last":7,"unread":3})",
        {}},
       "0",
       R"([{"cmd":"set_unread","args":{"n":3}}])",
       "\"7\""},
      {"new items are notified in order",
       "interval",
       {200,
        "application/json",
        R"({"ok":true,"items":[{"title":"T1","body":"B1"},{"title":"T2"},{"title":"T3","body":null},)"
        R"({"title":"T4","body":""}],"last":11,"unread":5,"extra":1})",
        {}},
       "7",
       R"([{"cmd":"notify","args":{"title":"T1","body":"B1"}},{"cmd":"notify","args":{"title":"T2","body":""}},)"
       R"({"cmd":"notify","args":{"title":"T3","body":""}},{"cmd":"notify","args":{"title":"T4","body":""}},)"
       R"({"cmd":"set_unread","args":{"n":5}}])",
       "\"11\""},
      {"a lower number keeps the known one",
       "interval",
       {200, "application/json", R"({"ok":true,"items":[],"last":4,"unread":0})", {}},
       "11",
       R"([{"cmd":"set_unread","args":{"n":0}}])",
       "\"11\""},
      {"no number in the reply keeps the known one",
       "interval",
       {200, "application/json", R"({"ok":true,"items":[],"unread":2})", {}},
       "11",
       R"([{"cmd":"set_unread","args":{"n":2}}])",
       "\"11\""},
      {"ok without items ends the poll",
       "interval",
       {200, "application/json", R"({"ok":true,"last":20,"unread":1})", {}},
       "11",
       "[]",
       "\"11\""},
      {"ok false",
       "interval",
       {200, "application/json", R"({"ok":false,"items":[{"title":"x"}],"last":30,"unread":1})", {}},
       "11",
       "[]",
       "\"11\""},
      {"server error",
       "interval",
       {500, "application/json", R"({"ok":true,"items":[{"title":"x"}],"last":30,"unread":1})", {}},
       "11",
       "[]",
       "\"11\""},
      {"not JSON", "interval", {200, "text/html", "<h1>ralat</h1>", {}}, "11", "[]", "\"11\""},
      {"later items after the failures",
       "interval",
       {200,
        "application/json",
        R"({"ok":true,"items":[{"title":"T5","body":"B5"}],"last":12,"unread":1})",
        {}},
       "11",
       R"([{"cmd":"notify","args":{"title":"T5","body":"B5"}},{"cmd":"set_unread","args":{"n":1}}])",
       "\"12\""},
      {"the same reply again shows nothing again",
       "interval",
       {200,
        "application/json",
        R"({"ok":true,"items":[{"title":"T5","body":"B5"}],"last":12,"unread":1})",
        {}},
       "12",
       R"([{"cmd":"set_unread","args":{"n":1}}])",
       "\"12\""},
  };
  // clear_calls and the answered snapshot confine each row's checks to its own poll.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    world->clear_calls();
    server.route("/notifications/feed", row.reply);
    const int answered = server.answered();
    fire(row.timer);
    ASSERT_TRUE(pages::wait_until([&] { return server.answered() > answered; }));
    // A row that expects no calls has nothing to wait for, so only the settle below gives stray
    // calls a chance to show up.
    if (std::string(row.calls) != "[]") {
      ASSERT_TRUE(pages::wait_until([&] {
        return world
            ->js(
                "window.__calls.some(function (c) {"
                " return c.cmd === 'set_unread'; })")
            .toBool();
      }));
    }
    pages::settle(200);
    // back() is the request this row's timer just made.
    EXPECT_EQ(s(server.requests_to("/notifications/feed").back().target),
              std::string("/notifications/feed?after=") + row.after);
    EXPECT_EQ(s(world->calls()), row.calls);
    EXPECT_EQ(s(stored()), row.stored);
  }
}

// The feed always answers 500, so no poll changes what is stored, and only the after value sent
// shows how the stored text was read.
TEST_F(SitePage, StoredNumberIsReadAsADecimalInteger) {
  start({.manual_timers = true});
  server.route("/notifications/feed", HttpReply{500, "text/plain", "", {}});
  struct Row {
    const char* name;
    const char* stored;  // JS expression
    const char* after;
  };
  // Read as a decimal integer, as parseInt reads it; what is not a whole
  // number from 0 up whose text reads back as itself counts as nothing stored.
  const Row rows[] = {
      {"a number", "'42'", "42"},
      {"zero", "'0'", "0"},
      {"largest exact whole number", "'9007199254740991'", "9007199254740991"},
      {"digits then junk", "'12abc'", "12"},
      {"leading white space", "' 8'", "8"},
      {"not a number", "'x'", "0"},
      {"empty", "''", "0"},
      {"nothing stored", "null", "0"},
      {"negative", "'-5'", "0"},
      {"fraction", "'7.5'", "7"},
      {"leading zeros", "'007'", "7"},
      // Beyond 2^53 the number is the nearest double, whose text reads back as itself.
      {"beyond exact whole numbers", "'9007199254740993'", "9007199254740992"},
      {"two to the 64th", "'18446744073709551616'", "18446744073709552000"},
      {"digits that read back only with an exponent", "'1111111111111111111111'", "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(load("/plain"));
    // A null row removes the item instead of storing the text "null".
    world->js(QStringLiteral("var v = %1; if (v === null) localStorage.removeItem('mirel-desktop-last');"
                             " else localStorage.setItem('mirel-desktop-last', v);")
                  .arg(row.stored));
    // Reloading makes the script start again and read the value just written.
    ASSERT_TRUE(load("/plain"));
    const int answered = server.answered();
    fire("interval");
    ASSERT_TRUE(pages::wait_until([&] { return server.answered() > answered; }));
    EXPECT_EQ(s(server.requests_to("/notifications/feed").back().target),
              std::string("/notifications/feed?after=") + row.after);
  }
}

// The most notifications one poll shows.
constexpr int k_most_shown = 20;

// A poll's invocations as JSON: a notify for each (title, body), then set_unread.
std::string poll_calls(const std::vector<std::pair<std::string, std::string>>& notes, int unread) {
  // Titles and bodies go into the JSON unescaped, so only plain texts can be passed. Example:
  // ({{"A","a"}}, 1) gives
  // [{"cmd":"notify","args":{"title":"A","body":"a"}},{"cmd":"set_unread","args":{"n":1}}], and an
  // empty list gives the set_unread entry alone.
  std::string out = "[";
  for (const auto& [title, body] : notes) {
    out += R"({"cmd":"notify","args":{"title":")" + title + R"(","body":")" + body + R"("}},)";
  }
  return out + R"({"cmd":"set_unread","args":{"n":)" + std::to_string(unread) + "}}]";
}

// Each row stores stored_before, reloads, answers one interval poll with the row's reply and
// checks the calls and the stored number. A second reload then polls against a 500 reply, and
// next_after shows what the next page reads from storage.
TEST_F(SitePage, HostileRepliesRepeatReplayOrFloodNothing) {
  start({.manual_timers = true});
  // Holds 100,000 items, n0 to n99999, all under one number of 100011.
  QByteArray flood = R"({"ok":true,"unread":9,"last":100011,"items":[)";
  for (int i = 0; i < 100000; ++i) {
    // Only the first element goes without a leading comma, so the array stays valid JSON.
    flood += (i ? ",{\"title\":\"n" : "{\"title\":\"n") + QByteArray::number(i) + "\",\"body\":\"b\"}";
  }
  flood += "]}";
  std::vector<std::pair<std::string, std::string>> first_twenty;
  for (int i = 0; i < k_most_shown; ++i) first_twenty.emplace_back("n" + std::to_string(i), "b");
  // What a feed that lists the newest first gives after twelve new ones.
  QByteArray twelve = R"({"ok":true,"unread":4,"last":23,"items":[)";
  std::vector<std::pair<std::string, std::string>> twelve_shown;
  for (int n = 23; n >= 12; --n) {
    twelve += (n < 23 ? ",{\"title\":\"N" : "{\"title\":\"N") + QByteArray::number(n) + "\",\"body\":\"b\"}";
    twelve_shown.emplace_back("N" + std::to_string(n), "b");
  }
  twelve += "]}";
  struct Row {
    const char* name;
    const char* stored_before;
    QByteArray reply;
    std::string calls;
    const char* stored_after;
    const char* next_after;  // what the next page's first poll asks with
  };
  // Worked cases: "7" as text is accepted and stored, while "7a" is refused along with its items.
  // 1e20 is stored as 100000000000000000000 because its text has no exponent, unlike 1e21. With 0
  // stored, 18446744073709551616 shows no items, as on first use, but is stored as
  // 18446744073709552000.
  const Row rows[] = {
      {"elements that are not notifications are skipped", "11",
       R"({"ok":true,"last":15,"unread":2,"items":[{"title":"A","body":"a"},null,5,"s",[],)"
       R"({"body":"no title"},{"title":3,"body":"x"},{"title":"B","body":7},{"title":"C","body":{"x":1}},)"
       R"({"title":"D","body":false}]})",
       poll_calls({{"A", "a"}, {"B", ""}, {"C", ""}, {"D", ""}}, 2), "\"15\"", "15"},
      {"a number too large to be exact", "3", R"({"ok":true,"items":[],"last":1e21,"unread":0})",
       poll_calls({}, 0), "\"3\"", "3"},
      {"true as the number", "0", R"({"ok":true,"items":[],"last":true,"unread":0})", poll_calls({}, 0),
       "\"0\"", "0"},
      {"a negative number", "3", R"({"ok":true,"items":[],"last":-5,"unread":0})", poll_calls({}, 0), "\"3\"",
       "3"},
      {"the number as text", "3", R"({"ok":true,"items":[],"last":"7","unread":0})", poll_calls({}, 0),
       "\"7\"", "7"},
      {"the number as text shows the items it brings", "3",
       R"({"ok":true,"items":[{"title":"A","body":"a"}],"last":"7","unread":1})", poll_calls({{"A", "a"}}, 1),
       "\"7\"", "7"},
      {"a fraction as text", "3", R"({"ok":true,"items":[],"last":"7.5","unread":0})", poll_calls({}, 0),
       "\"3\"", "3"},
      {"1e21 as text", "3", R"({"ok":true,"items":[],"last":"1e21","unread":0})", poll_calls({}, 0), "\"3\"",
       "3"},
      {"text that is not a number", "3", R"({"ok":true,"items":[{"title":"A"}],"last":"7a","unread":0})",
       poll_calls({}, 0), "\"3\"", "3"},
      {"a number below 1e21", "3", R"({"ok":true,"items":[],"last":1e20,"unread":0})", poll_calls({}, 0),
       "\"100000000000000000000\"", "100000000000000000000"},
      {"a number beyond 2^53 with nothing stored yet", "0",
       R"({"ok":true,"items":[{"title":"A"}],"last":18446744073709551616,"unread":1})", poll_calls({}, 1),
       "\"18446744073709552000\"", "18446744073709552000"},
      {"the same number again shows its items no more", "11",
       R"({"ok":true,"items":[{"title":"A","body":"a"}],"last":11,"unread":1})", poll_calls({}, 1), "\"11\"",
       "11"},
      {"a lower number shows its items no more", "11",
       R"({"ok":true,"items":[{"title":"A","body":"a"}],"last":4,"unread":1})", poll_calls({}, 1), "\"11\"",
       "11"},
      {"items without a number are not shown", "11",
       R"({"ok":true,"items":[{"title":"A","body":"a"}],"unread":1})", poll_calls({}, 1), "\"11\"", "11"},
      {"a fraction", "3", R"({"ok":true,"items":[],"last":7.5,"unread":0})", poll_calls({}, 0), "\"3\"", "3"},
      {"beyond exact whole numbers", "3", R"({"ok":true,"items":[],"last":9007199254740993,"unread":0})",
       poll_calls({}, 0), "\"9007199254740992\"", "9007199254740992"},
      {"largest exact whole number", "3", R"({"ok":true,"items":[],"last":9007199254740991,"unread":0})",
       poll_calls({}, 0), "\"9007199254740991\"", "9007199254740991"},
      {"twelve items listed newest first are all shown in that order", "11", twelve,
       poll_calls(twelve_shown, 4), "\"23\"", "23"},
      {"100,000 items show the first twenty", "11", flood, poll_calls(first_twenty, 9), "\"100011\"",
       "100011"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(load("/plain"));
    world->js(QStringLiteral("localStorage.setItem('mirel-desktop-last', '%1')").arg(row.stored_before));
    ASSERT_TRUE(load("/plain"));
    server.route("/notifications/feed", HttpReply{200, "application/json", row.reply, {}});
    // Taken before firing, so the wait below is for this row's reply and not an earlier one.
    int answered = server.answered();
    fire("interval");
    ASSERT_TRUE(pages::wait_until([&] { return server.answered() > answered; }));
    // The whole poll runs, whatever the reply holds.
    EXPECT_TRUE(pages::wait_until([&] {
      return world->js("window.__calls.some(function (c) { return c.cmd === 'set_unread'; })").toBool();
    }));
    pages::settle(200);
    EXPECT_EQ(s(server.requests_to("/notifications/feed").back().target),
              std::string("/notifications/feed?after=") + row.stored_before);
    // The count first, so a flood does not print every call.
    const int notified =
        world->js("window.__calls.filter(function (c) { return c.cmd === 'notify'; }).length").toInt();
    EXPECT_LE(notified, k_most_shown);
    // Above the limit the EXPECT_LE has already failed, and the exact comparison is skipped.
    if (notified <= k_most_shown) {
      EXPECT_EQ(s(world->calls()), row.calls);
    }
    EXPECT_EQ(s(stored()), row.stored_after);

    // A fresh page must take its known number from storage alone. The 500 reply keeps this poll
    // from storing anything.
    ASSERT_TRUE(load("/plain"));
    server.route("/notifications/feed", HttpReply{500, "text/plain", "", {}});
    answered = server.answered();
    fire("interval");
    ASSERT_TRUE(pages::wait_until([&] { return server.answered() > answered; }));
    EXPECT_EQ(s(server.requests_to("/notifications/feed").back().target),
              std::string("/notifications/feed?after=") + row.next_after);
  }
}

// Holds the server's replies so a poll stays pending, then checks that further ticks send nothing.
// It also checks that the 30000 ms timer set for the pending poll goes away once the reply is
// read, and that running that timer by hand lets a later tick poll again.
TEST_F(SitePage, OnePollAtATimeAndAHungReplyIsGivenUp) {
  start({.manual_timers = true});
  ASSERT_TRUE(load("/plain"));
  world->js("localStorage.setItem('mirel-desktop-last', '11')");
  ASSERT_TRUE(load("/plain"));
  const auto polls = [&] { return server.requests_to("/notifications/feed"); };
  const auto unread_sent = [&] {
    return world->js("window.__calls.some(function (c) { return c.cmd === 'set_unread'; })").toBool();
  };
  // The give-up timer of the poll in flight.
  const QString give_up = "window.__timers.filter(function (t) { return t.delay === 30000; })";

  // A slow reply: ticks while it is pending ask for nothing.
  server.route(
      "/notifications/feed",
      HttpReply{200, "application/json", R"({"ok":true,"items":[{"title":"T1"}],"last":12,"unread":1})", {}});
  // The server keeps replies back until release(), which returns how many it sent.
  server.hold();
  fire("interval");
  ASSERT_TRUE(pages::wait_until([&] { return polls().size() == 1; }));
  // Both recorded timers are fired while the first reply is held, and neither may add a request.
  fire("interval");
  fire("timeout");
  pages::settle(300);
  EXPECT_EQ(polls().size(), 1u);
  EXPECT_EQ(world->js(give_up + ".length").toInt(), 1);
  EXPECT_EQ(server.release(), 1);
  ASSERT_TRUE(pages::wait_until(unread_sent));
  pages::settle(200);
  EXPECT_EQ(s(world->calls()), poll_calls({{"T1", ""}}, 1));
  EXPECT_EQ(s(stored()), "\"12\"");
  // Once its reply is read, the poll's give-up timer is no longer listed.
  EXPECT_EQ(world->js(give_up + ".length").toInt(), 0);

  // A reply that never comes: after the give-up timer the next tick polls again.
  world->clear_calls();
  server.hold();
  fire("interval");
  ASSERT_TRUE(pages::wait_until([&] { return polls().size() == 2; }));
  fire("interval");
  pages::settle(300);
  EXPECT_EQ(polls().size(), 2u);
  ASSERT_EQ(world->js(give_up + ".length").toInt(), 1);
  // Runs the give-up timer by hand, abandoning the second poll.
  world->js(give_up + "[0].fn()");
  // Routed before release, so this reply may reach both the abandoned request and the next poll.
  // Only one T2 notify and a stored 13 are expected.
  server.route(
      "/notifications/feed",
      HttpReply{200, "application/json", R"({"ok":true,"items":[{"title":"T2"}],"last":13,"unread":0})", {}});
  // Whatever reaches the abandoned request now is not read.
  server.release();
  // The abandoned poll ends in the page a moment after it is given up, and
  // until then a tick asks for nothing: ticks until one polls.
  ASSERT_TRUE(pages::wait_until([&] {
    if (polls().size() >= 3) return true;
    fire("interval");
    return false;
  }));
  ASSERT_TRUE(pages::wait_until(unread_sent));
  pages::settle(200);
  // The abandoned poll stored nothing, so the next one still asks after=12.
  EXPECT_EQ(s(polls()[1].target), "/notifications/feed?after=12");
  EXPECT_EQ(s(polls()[2].target), "/notifications/feed?after=12");
  EXPECT_EQ(s(world->calls()), poll_calls({{"T2", ""}}, 0));
  EXPECT_EQ(s(stored()), "\"13\"");
}

// Each row loads /page again, and each load must make exactly one /links/feed request carrying the
// session cookie. 200 with ok true hands the links array on unchanged, extra fields included. A
// missing or null list, or a 401 reply, hands on an empty list. 500, 404, ok false and non-JSON
// hand on nothing.
TEST_F(SitePage, LinkFeedIsHandedOverOnEveryPage) {
  start({.manual_timers = true});
  const char* links = R"([{"id":1,"name":"A","url":"https://a.example/","color":"#123456","letter":"A",)"
                      R"("open_in":"app","shared":true,"more":[1]}])";
  struct Row {
    const char* name;
    HttpReply reply;
    std::string calls;
  };
  const Row rows[] = {
      {"ok with links",
       {200, "application/json", QByteArray(R"({"ok":true,"other":2,"links":)") + links + "}", {}},
       std::string(R"([{"cmd":"set_links","args":{"links":)") + links + "}}]"},
      {"ok without links",
       {200, "application/json", R"({"ok":true})", {}},
       R"([{"cmd":"set_links","args":{"links":[]}}])"},
      {"ok with null links",
       {200, "application/json", R"({"ok":true,"links":null})", {}},
       R"([{"cmd":"set_links","args":{"links":[]}}])"},
      {"signed out",
       {401, "text/html", "<h1>masuk</h1>", {}},
       R"([{"cmd":"set_links","args":{"links":[]}}])"},
      {"server error",
       {500, "application/json", QByteArray(R"({"ok":true,"links":)") + links + "}", {}},
       "[]"},
      {"not found", {404, "application/json", R"({"ok":true,"links":[]})", {}}, "[]"},
      {"ok false", {200, "application/json", QByteArray(R"({"ok":false,"links":)") + links + "}", {}}, "[]"},
      {"not JSON", {200, "text/html", "<html></html>", {}}, "[]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server.route("/links/feed", row.reply);
    // Counted before loading, so the wait and the size check below are for this load only.
    const auto before = server.requests_to("/links/feed").size();
    ASSERT_TRUE(load("/page"));
    ASSERT_TRUE(pages::wait_until([&] { return server.requests_to("/links/feed").size() > before; }));
    if (row.calls != "[]") {
      ASSERT_TRUE(pages::wait_until([&] { return world->call_count() >= 1; }));
    }
    pages::settle(300);
    EXPECT_EQ(s(world->calls()), row.calls);
    const auto feeds = server.requests_to("/links/feed");
    ASSERT_EQ(feeds.size(), before + 1);
    EXPECT_EQ(s(feeds.back().target), "/links/feed");
    EXPECT_EQ(s(feeds.back().cookie), "sid=abc");
  }
}

// Each row dispatches a synthetic bubbling, cancelable click and checks three things: whether its
// default was prevented, which addresses the page then asked for, and what the page's own
// listeners saw. Example: /docs/Laporan.PDF?x=1&dl=0&y=2#bah2 goes to the same path with dl=0 set
// to dl=1 in place, and the fragment kept. docs/Mixed.Pdf resolves against /page to
// /docs/Mixed.Pdf and gains ?dl=1.
TEST_F(SitePage, ClicksOnPdfAndNewWindowLinksNavigateInPlace) {
  start({.manual_timers = true});
  ASSERT_TRUE(load("/page"));
  const QString site = server.url("");
  // Same server and port as site, reached under another host text.
  const QString other = QStringLiteral("http://localhost:%1").arg(server.port());
  struct Row {
    const char* name;
    const char* target;  // id of the clicked element
    bool prevented;
    // Where the page then asks to go; nullopt where the engine's own download handling decides.
    std::optional<QStringList> navigations;
    const char* page_saw;
  };
  const Row rows[] = {
      {"same-site PDF in capitals with query and fragment", "pdf-inner", true,
       QStringList{site + "/docs/Laporan.PDF?x=1&dl=1&y=2#bah2"}, "[]"},
      {"relative PDF", "pdf-relative", true, QStringList{site + "/docs/Mixed.Pdf?dl=1"}, "[]"},
      {"PDF with a download attribute", "pdf-download", false, std::nullopt, R"(["document"])"},
      {"PDF on another host", "pdf-other-host", false, QStringList{other + "/docs/a.pdf"}, R"(["document"])"},
      {"PDF on another port", "pdf-other-port", false, QStringList{"http://127.0.0.1:9/docs/a.pdf"},
       R"(["document"])"},
      {"PDF asking for a new window", "pdf-blank", true, QStringList{site + "/docs/b.pdf?dl=1"}, "[]"},
      {"plain link", "html", false, QStringList{site + "/other"}, R"(["document"])"},
      {"new window", "blank-inner", true, QStringList{site + "/other?a=1"}, R"(["document"])"},
      {"new window to another site", "blank-external", true, QStringList{"https://example.invalid/x"},
       R"(["document"])"},
      {"new window with a download attribute", "blank-download", false, std::nullopt, R"(["document"])"},
      {"new window without an address", "blank-empty", false, QStringList{}, R"(["document"])"},
      // An SVG link's href is an animated value, not a string.
      {"SVG link asking for a new window", "svg-blank-text", true, QStringList{site + "/svg/page?b=1"},
       R"(["document"])"},
      {"SVG link in the xlink form asking for a new window", "svg-xlink-blank", true,
       QStringList{site + "/svg/xlink"}, R"(["document"])"},
      {"SVG link to a same-site PDF", "svg-pdf-text", true, QStringList{site + "/docs/Peta.PDF?dl=1#hal3"},
       "[]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    world->js("window.__pageSaw = []");
    const auto before = world->page().navigations.size();
    // Returns defaultPrevented from the dispatched event, so the row can tell a prevented click
    // from one left to the browser.
    const bool prevented =
        world
            ->js(QStringLiteral(
                     "(function () { var e = new MouseEvent('click', {bubbles: true, cancelable: true,"
                     " view: window}); document.getElementById('%1').dispatchEvent(e);"
                     " return e.defaultPrevented; })()")
                     .arg(row.target))
            .toBool();
    EXPECT_EQ(prevented, row.prevented);
    // A row with an empty list expects no navigation, so there is nothing to wait for.
    if (row.navigations && !row.navigations->empty()) {
      EXPECT_TRUE(pages::wait_until([&] { return world->page().navigations.size() > before; }));
    }
    pages::settle(300);
    QStringList went;
    for (auto i = before; i < world->page().navigations.size(); ++i) {
      // Every navigation is expected in the top frame, never in a new window.
      EXPECT_TRUE(world->page().navigations[i].main_frame);
      went << world->page().navigations[i].url.toString(QUrl::FullyEncoded);
    }
    if (row.navigations) {
      EXPECT_EQ(s(went.join(" ")), s(row.navigations->join(" ")));
    } else {
      // Where the engine's download handling decides, the check is only that no dl=1 address was
      // asked for.
      EXPECT_FALSE(went.join(" ").contains("dl=1")) << s(went.join(" "));
    }
    EXPECT_EQ(s(world->json("window.__pageSaw")), row.page_saw);
    // The page is still the one the clicks were made on.
    EXPECT_EQ(s(world->js("location.pathname").toString()), "/page");
  }
  // No row, new-window links included, may open a window, and clicks never call the bridge.
  EXPECT_EQ(world->page().new_window_requests, 0);
  EXPECT_EQ(s(world->calls()), "[]");
}

// Every window.open call here returns null and asks for no new window. A same-site PDF gains dl=1,
// and other addresses are asked for as given. An address that cannot be resolved lets the call
// throw, and the thrown error's name is reported. Afterwards window.print() returns undefined and
// sends exactly one print_page call.
TEST_F(SitePage, WindowOpenNavigatesInPlaceAndPrintGoesToTheProgram) {
  start({.manual_timers = true});
  ASSERT_TRUE(load("/page"));
  const QString site = server.url("");
  struct Row {
    const char* name;
    const char* args;
    const char* result;
    QStringList navigations;
  };
  const Row rows[] = {
      {"no address", "", "null", {}},
      {"empty address", "''", "null", {}},
      {"undefined address", "undefined, '_blank'", "null", {}},
      {"same-site PDF", "'docs/c.PDF?z=1'", "null", {site + "/docs/c.PDF?z=1&dl=1"}},
      {"site page with target and features", "'/other', '_blank', 'noopener'", "null", {site + "/other"}},
      {"another site", "'https://example.invalid/y'", "null", {"https://example.invalid/y"}},
      {"unresolvable address throws", "'http://['", "threw TypeError", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = world->page().navigations.size();
    EXPECT_EQ(s(world
                    ->js(QStringLiteral("(function () { try { return JSON.stringify(window.open(%1)); }"
                                        " catch (e) { return 'threw ' + e.name; } })()")
                             .arg(row.args))
                    .toString()),
              row.result);
    if (!row.navigations.empty()) {
      EXPECT_TRUE(pages::wait_until([&] { return world->page().navigations.size() > before; }));
    }
    pages::settle(200);
    QStringList went;
    for (auto i = before; i < world->page().navigations.size(); ++i) {
      went << world->page().navigations[i].url.toString(QUrl::FullyEncoded);
    }
    EXPECT_EQ(s(went.join(" ")), s(row.navigations.join(" ")));
  }
  EXPECT_EQ(world->page().new_window_requests, 0);

  EXPECT_EQ(s(world->js("String(window.print())").toString()), "undefined");
  EXPECT_EQ(s(world->calls()), R"([{"cmd":"print_page","args":{}}])");
}

// In each row the script must leave window.print and window.open native and record no timers, and
// neither server may see a links feed request. The rows: the same server reached as localhost,
// another port on a second server, a host filled without the page's port, and a data URL.
TEST_F(SitePage, DoesNothingOffTheSiteOrInFrames) {
  // A second server listening on another port.
  HttpServer elsewhere;
  elsewhere.route("/page", HttpReply{200, "text/html", k_plain_page, {}});
  struct Row {
    const char* name;
    std::optional<QString> host;  // the filled-in site host; the test server's by default
    QString url;
  };
  start({});
  const Row rows[] = {
      {"another host name for the same server", std::nullopt,
       QStringLiteral("http://localhost:%1/plain").arg(server.port())},
      {"another port", std::nullopt, elsewhere.url("/page")},
      {"the site host without the page's port", QStringLiteral("127.0.0.1"), server.url("/plain")},
      {"a data address", std::nullopt, QStringLiteral("data:text/html,<p>x</p>")},
  };
  // The checks read whether anything of the script is in place in a document.
  const QString untouched =
      "[String(window.print).indexOf('[native code]') >= 0, String(window.open).indexOf('[native code]') >= "
      "0,"
      " window.__timers.length]";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rebuilds the world for each row so the script is filled with that row's host.
    start({}, row.host);
    ASSERT_TRUE(world->load(QUrl(row.url)));
    pages::settle(300);
    EXPECT_EQ(s(world->json(untouched)), "[true,true,0]");
    EXPECT_TRUE(server.requests_to("/links/feed").empty());
    EXPECT_TRUE(elsewhere.requests_to("/links/feed").empty());
  }

  // A frame of the site inside a page of the site: only the top document runs it.
  start({});
  ASSERT_TRUE(load("/framed"));
  // Waits until the frame's document exists and its __timers list is there, so the check below
  // reads a frame that has already been set up.
  ASSERT_TRUE(pages::wait_until([&] {
    return world
        ->js(
            "(function () { var w = document.querySelector('iframe').contentWindow;"
            " return !!(w && w.document.body && w.__timers); })()")
        .toBool();
  }));
  ASSERT_TRUE(pages::wait_until([&] { return !server.requests_to("/links/feed").empty(); }));
  pages::settle(300);
  // Top document: print and open replaced, and the two start-up timers recorded.
  EXPECT_EQ(s(world->json(untouched)), "[false,false,2]");
  EXPECT_EQ(
      s(world->json("(function () { var window = document.querySelector('iframe').contentWindow; return " +
                    untouched + "; })()")),
      "[true,true,0]");
  // Only the top document asked for the links feed.
  EXPECT_EQ(server.requests_to("/links/feed").size(), 1u);
}

TEST_F(SitePage, AnyHostTextStaysOneLiteralInTheGuard) {
  // The guard is run against a stand-in window and location, so that any text
  // can be the page's host.
  start({.manual_timers = true});
  ASSERT_TRUE(load("/plain"));
  const QString odd_hosts[] = {
      "a'b",
      "a\\b",
      "a\\'",
      "x\ny",
      "x\r\ny",
      QString::fromUtf8("x\u2028y\u2029z"),
      "</script><b>",
      "tab\there",
      QString(QChar(0)) + "nul",
      QString::fromUtf8("b\u00fccher.test"),
      "a' || true || '",
      "a\" || true || \"",
  };
  for (const QString& host : odd_hosts) {
    SCOPED_TRACE(s(host));
    EXPECT_EQ(s(world->json(QStringLiteral(R"((function (a) {
      function passes(host) {
        var w = {};
        w.top = w;
        new Function('window', 'location', a[0])(w, {host: host, href: location.href});
        return typeof w.print === 'function';
      }
      try {
        return [passes(a[1]), passes(a[1] + 'x'), passes('127.0.0.1')];
      } catch (e) {
        return String(e);
      }
    })(%1))")
                                .arg(json_texts({filled_script(host), host})))),
              "[true,false,false]");
  }
}

// Without the bridge, print must still return undefined without throwing, and the harness's
// __errors list must stay empty after the page and the links feed are answered.
TEST(SitePageWithoutBridge, PrintAndFeedsRaiseNothing) {
  HttpServer server;
  server.route("/plain", HttpReply{200, "text/html", k_plain_page, {}});
  server.route("/links/feed", HttpReply{200, "application/json", R"({"ok":true,"links":[]})", {}});
  PageWorld world(StubOptions{.with_bridge = false});
  world.add_script("site", filled_script(server.host()));
  ASSERT_TRUE(world.load(QUrl(server.url("/plain"))));
  // Two answers means the page and its links feed request.
  ASSERT_TRUE(pages::wait_until([&] { return server.answered() >= 2; }));
  EXPECT_EQ(
      s(world.js("(function () { try { return String(window.print()); } catch (e) { return 'threw'; } })()")
            .toString()),
      "undefined");
  pages::settle(200);
  EXPECT_EQ(s(world.json("window.__errors")), "[]");
}

}  // namespace
