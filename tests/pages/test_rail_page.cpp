// The rail page (dist/rail.html) in the real engine, driven the way the
// program drives it: through its three page functions, with clicks and right
// clicks answered by invocations of the stub bridge.

#include "tests/pages/harness.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace {

using pages::HttpReply;
using pages::HttpServer;
using pages::PageWorld;

// Loaded through the local scheme, so DistHandler serves the page and records every path it asks
// for.
const QUrl k_rail_url(QStringLiteral("mirelkin://app.localhost/rail.html"));

// Every rail button from top to bottom: [data-id, marked, badge text, badge display].
constexpr char k_buttons[] = R"(Array.from(document.querySelectorAll('#rail .rb')).map(function (b) {
  var n = b.querySelector('.n');
  return [b.getAttribute('data-id'), b.classList.contains('on'), n ? n.textContent : null,
          n ? getComputedStyle(n).display : null];
}))";

// Converts to std::string so gtest prints mismatches as readable text.
std::string s(const QString& q) { return q.toStdString(); }

QString link_json(const QString& id, const QString& extra = {}) {
  return "{\"id\":" + id + ",\"name\":\"L" + id + "\",\"url\":\"https://l" + id +
         ".example/\",\"color\":\"#112233\",\"letter\":\"X\",\"open_in\":\"app\"" + extra + "}";
}

// A solid square PNG; sides 16 and 1 fall on either side of the more-than-one-pixel rule for
// favicons.
QByteArray png(int side) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Each test gets a fresh PageWorld, and so a fresh profile, with the rail page already loaded.
class RailPage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world.load(k_rail_url)); }

  QString buttons() { return world.json(k_buttons); }
  // The && guard turns a missing renderLinks into a false result instead of a script error; the
  // later comparisons then fail.
  void render(const QString& list_json) {
    world.js("window.renderLinks && window.renderLinks(" + list_json + ")");
  }
  // Dispatches a mouse event of `type` on the first element matching `selector`;
  // gives whether the page cancelled it.
  bool mouse(const QString& type, const QString& selector) {
    // The selector is embedded in single quotes, so it must not contain one; click uses button 0
    // and every other type uses 2. defaultPrevented is true only if a handler cancelled the event.
    return world
        .js("(function () { var e = new MouseEvent('" + type +
            "', {bubbles: true, cancelable: true, view: window, button: " + (type == "click" ? "0" : "2") +
            "}); document.querySelector('" + selector +
            "').dispatchEvent(e); return e.defaultPrevented; })()")
        .toBool();
  }

  PageWorld world;
};

// Equal counts mean every "\n" belongs to a "\r\n".
TEST(RailPageFile, IsUtf8WithCrLfLineEnds) {
  QFile file(QStringLiteral(MIRELKIN_DIST_DIR "/rail.html"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  ASSERT_FALSE(bytes.isEmpty());
  EXPECT_EQ(bytes.count("\n"), bytes.count("\r\n"));
  EXPECT_TRUE(bytes.endsWith("\r\n"));
  EXPECT_TRUE(bytes.contains("<meta charset=\"utf-8\">"));
}

// Initially only the marked site button and "+" exist; the links container uses display contents,
// so link buttons lay out as direct children of the rail.
TEST_F(RailPage, StartsWithTheMarkedSiteButtonAndNoLinks) {
  EXPECT_EQ(s(world.json("[document.title, document.documentElement.lang, document.characterSet]")),
            R"(["Pautan Saya","ms","UTF-8"])");
  EXPECT_EQ(s(buttons()), R"([["mirel",true,"","none"],[null,false,null,null]])");
  EXPECT_EQ(s(world.json("Array.from(document.getElementById('rail').children).map(function (e) {"
                         " return e.tagName + '#' + e.id + '.' + e.className; })")),
            R"(["BUTTON#.rb is on","DIV#.sep","DIV#links.","BUTTON#add.rb add"])");
  EXPECT_EQ(s(world.json("[getComputedStyle(document.getElementById('links')).display,"
                         " document.querySelector('#add').title, document.querySelector('#add').textContent,"
                         " document.querySelector('.is').title]")),
            R"j(["contents","Tambah pautan (klik kanan: urus pautan)","+","Mirelkin"])j");
  // The icon comes from the page's own origin.
  EXPECT_TRUE(world.dist().paths.contains("/mkn.png"));
  EXPECT_EQ(world.call_count(), 0);
}

// Each row overwrites the site badge: text is capped at "99+", fractions are cut (3.9 gives 3),
// non-numbers become "0", and zero or less hides the badge.
TEST_F(RailPage, BadgeShowsTheCountCappedAndHidesAtZero) {
  struct Row {
    const char* name;
    const char* n;
    const char* text;
    const char* display;
  };
  const Row rows[] = {
      {"above 99", "100", "99+", "block"},
      {"99", "99", "99", "block"},
      {"one", "1", "1", "block"},
      {"zero hides", "0", "0", "none"},
      {"decimal text", "'7'", "7", "block"},
      {"fraction is cut", "3.9", "3", "block"},
      {"negative hides", "-3", "-3", "none"},
      {"not a number hides", "'abc'", "0", "none"},
      {"missing hides", "undefined", "0", "none"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // row.n is inserted as raw script, so the quoted rows pass strings.
    world.js(QStringLiteral("window.setBadge && window.setBadge('mirel', %1)").arg(row.n));
    EXPECT_EQ(s(buttons()), std::string(R"([["mirel",true,")") + row.text + R"(",")" + row.display +
                                R"("],[null,false,null,null]])");
  }
}

// Each row replaces the list with one link; only open_in exactly "browser" adds the browser
// suffix, so "Browser" does not. Only six-digit hex colours in any case are used, others fall back
// to rgb(14, 165, 233), and an empty or missing letter shows "?".
TEST_F(RailPage, RenderLinksMakesOneButtonPerLink) {
  struct Row {
    const char* name;
    QString link;
    // [data-id, title, background colour, letter text, element children]
    const char* expected;
  };
  const Row rows[] = {
      {"app link, upper-case colour",
       R"({"id":42,"name":"Kerja","url":"https://a.example/","color":"#ABCDEF","letter":"K","open_in":"app","shared":false})",
       R"j(["42","Kerja","rgb(171, 205, 239)","K",1])j"},
      {"browser and shared",
       R"({"id":-7,"name":"Berita","url":"x","color":"#0a0B0c","letter":"B","open_in":"browser","shared":true})",
       "[\"-7\",\"Berita (buka dalam pelayar) \u00b7 dikongsi\",\"rgb(10, 11, 12)\",\"B\",1]"},
      {"browser only", R"({"id":1,"name":"N","url":"x","color":"#000000","letter":"N","open_in":"browser"})",
       R"j(["1","N (buka dalam pelayar)","rgb(0, 0, 0)","N",1])j"},
      {"shared only, other open_in",
       R"({"id":2,"name":"S","url":"x","color":"#ffffff","letter":"S","open_in":"Browser","shared":true})",
       "[\"2\",\"S \u00b7 dikongsi\",\"rgb(255, 255, 255)\",\"S\",1]"},
      {"three-digit colour", R"({"id":3,"name":"a","url":"x","color":"#abc","letter":"a","open_in":"app"})",
       R"j(["3","a","rgb(14, 165, 233)","a",1])j"},
      {"colour name", R"({"id":4,"name":"a","url":"x","color":"red","letter":"a","open_in":"app"})",
       R"j(["4","a","rgb(14, 165, 233)","a",1])j"},
      {"seven digits", R"({"id":5,"name":"a","url":"x","color":"#abcdef0","letter":"a","open_in":"app"})",
       R"j(["5","a","rgb(14, 165, 233)","a",1])j"},
      {"markup letter is text",
       R"({"id":6,"name":"a","url":"x","color":"#123456","letter":"<b onmouseover=x>i</b>","open_in":"app"})",
       R"j(["6","a","rgb(18, 52, 86)","<b onmouseover=x>i</b>",1])j"},
      {"entity letter is text",
       R"({"id":7,"name":"a","url":"x","color":"#123456","letter":"&amp;'\"","open_in":"app"})",
       R"j(["7","a","rgb(18, 52, 86)","&amp;'\"",1])j"},
      {"empty letter", R"({"id":8,"name":"a","url":"x","color":"#123456","letter":"","open_in":"app"})",
       R"j(["8","a","rgb(18, 52, 86)","?",1])j"},
      {"missing letter", R"({"id":9,"name":"a","url":"x","color":"#123456","open_in":"app"})",
       R"j(["9","a","rgb(18, 52, 86)","?",1])j"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    render("[" + row.link + "]");
    EXPECT_EQ(s(world.json(R"(Array.from(document.querySelectorAll('#links > *')).map(function (b) {
      return [b.getAttribute('data-id'), b.title, b.style.backgroundColor, b.firstChild.nodeValue,
              b.children.length];
    })[0])")),
              row.expected);
    // Every link button has class rb, and its badge has class n.
    EXPECT_EQ(s(world.json("document.querySelector('#links > *').className + '/' +"
                           " document.querySelector('#links > * > .n').className")),
              "\"rb/n\"");
  }
  // Several links keep their order, between the separator and "+".
  render("[" + link_json("3") + "," + link_json("1") + "," + link_json("2") + "]");
  // New buttons get a hidden "0" badge and keep the list's order, not id order.
  EXPECT_EQ(s(buttons()), R"([["mirel",true,"0","none"],["3",false,"0","none"],["1",false,"0","none"],)"
                          R"(["2",false,"0","none"],[null,false,null,null]])");
  EXPECT_EQ(world.call_count(), 0);
}

// Counts and the mark are kept by id, so they outlive re-rendering and can be set before their
// button exists.
TEST_F(RailPage, MarkAndCountsSurviveRenderLinks) {
  // A count for a link whose button does not exist yet is kept.
  world.js("window.setBadge('42', 5); window.setBadge('mirel', 2)");
  render("[" + link_json("42") + "]");
  EXPECT_EQ(s(buttons()), R"([["mirel",true,"2","block"],["42",false,"5","block"],[null,false,null,null]])");

  world.js("window.railActive('42')");
  EXPECT_EQ(s(buttons()), R"([["mirel",false,"2","block"],["42",true,"5","block"],[null,false,null,null]])");

  // The empty entry calls renderLinks() with no argument; "[]", no argument and "null" all clear
  // the links but keep the site button's count.
  for (const char* list : {"[]", "", "null"}) {
    SCOPED_TRACE(list);
    render(list);
    EXPECT_EQ(s(buttons()), R"([["mirel",false,"2","block"],[null,false,null,null]])");
  }
  render("[" + link_json("7") + "," + link_json("42") + "]");
  EXPECT_EQ(s(buttons()), R"([["mirel",false,"2","block"],["7",false,"0","none"],["42",true,"5","block"],)"
                          R"([null,false,null,null]])");

  // An id no button has leaves nothing marked until such a button comes.
  world.js("window.railActive(99)");
  // The number 99 later matches the button with data-id "99", as the next render shows.
  EXPECT_EQ(s(world.json("document.querySelectorAll('.on').length")), "0");
  render("[" + link_json("99") + "]");
  EXPECT_EQ(s(buttons()), R"([["mirel",false,"2","block"],["99",true,"0","none"],[null,false,null,null]])");

  world.js("window.railActive('mirel')");
  EXPECT_EQ(s(buttons()), R"([["mirel",true,"2","block"],["99",false,"0","none"],[null,false,null,null]])");
}

// A left click anywhere in a button, including its icon or badge, sends open_link with that
// button's id as a string; a contextmenu anywhere sends manage and is cancelled, while clicks are
// never cancelled.
TEST_F(RailPage, ClicksAndRightClicksInvokeCommands) {
  render("[" + link_json("42") + "]");
  world.js("window.setBadge('42', 3)");
  struct Row {
    const char* name;
    const char* type;
    const char* selector;
    bool prevented;
    const char* calls;
  };
  const Row rows[] = {
      {"site button", "click", "[data-id=\"mirel\"]", false,
       R"([{"cmd":"open_link","args":{"id":"mirel"}}])"},
      {"site icon", "click", "[data-id=\"mirel\"] img", false,
       R"([{"cmd":"open_link","args":{"id":"mirel"}}])"},
      {"link button", "click", "[data-id=\"42\"]", false, R"([{"cmd":"open_link","args":{"id":"42"}}])"},
      {"link badge", "click", "[data-id=\"42\"] .n", false, R"([{"cmd":"open_link","args":{"id":"42"}}])"},
      {"add button", "click", "#add", false, R"([{"cmd":"rail_action","args":{"action":"add"}}])"},
      {"separator", "click", ".sep", false, "[]"},
      {"rail background", "click", "#rail", false, "[]"},
      {"right click on add", "contextmenu", "#add", true,
       R"([{"cmd":"rail_action","args":{"action":"manage"}}])"},
      {"right click on a link", "contextmenu", "[data-id=\"42\"] .n", true,
       R"([{"cmd":"rail_action","args":{"action":"manage"}}])"},
      {"right click on the page", "contextmenu", "body", true,
       R"([{"cmd":"rail_action","args":{"action":"manage"}}])"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared before each row so calls() shows only that row's invocations.
    world.clear_calls();
    EXPECT_EQ(mouse(row.type, row.selector), row.prevented);
    EXPECT_EQ(s(world.calls()), row.calls);
  }
  // Clicking never moves the mark by itself.
  EXPECT_EQ(s(world.json("document.querySelector('.on').getAttribute('data-id')")), "\"mirel\"");
  EXPECT_EQ(s(world.json("window.__errors")), "[]");
}

TEST_F(RailPage, FaviconFromTheLinkOriginWhenLargerThanOnePixel) {
  HttpServer big, tiny;
  big.route("/favicon.ico", HttpReply{200, "image/png", png(16), {}});
  tiny.route("/favicon.ico", HttpReply{200, "image/png", png(1), {}});
  // Link 3 uses big's host under ftp, so any request for it would appear in big's log; the single
  // request checked below rules that out.
  render(QStringLiteral(R"([
    {"id":1,"name":"a","url":"%1","color":"#123456","letter":"A","open_in":"app"},
    {"id":2,"name":"b","url":"%2","color":"#123456","letter":"B","open_in":"app"},
    {"id":3,"name":"c","url":"ftp://%3/x","color":"#123456","letter":"C","open_in":"app"},
    {"id":4,"name":"d","url":"no address","color":"#123456","letter":"D","open_in":"app"},
    {"id":5,"name":"e","url":"mirelkin://app.localhost/x","color":"#123456","letter":"E","open_in":"app"}])")
             .arg(big.url("/some/path?q=1#f"), tiny.url("/"), big.host()));
  // Both servers must have answered and link 1's icon must exist; the settle then gives the
  // 1-pixel icon time to be rejected.
  ASSERT_TRUE(pages::wait_until([&] { return big.answered() >= 1 && tiny.answered() >= 1; }));
  ASSERT_TRUE(pages::wait_until(
      [&] { return world.js("!!document.querySelector('[data-id=\"1\"] img.fav')").toBool(); }));
  pages::settle(300);
  // Only link 1 keeps an icon: the origin's /favicon.ico, whatever the link's path, query or
  // fragment, with an empty alt.
  EXPECT_EQ(s(world.json(R"(Array.from(document.querySelectorAll('#links .rb')).map(function (b) {
    var f = b.querySelector('img.fav');
    return f ? [b.getAttribute('data-id'), f.getAttribute('src'), f.alt, f.naturalWidth] : [b.getAttribute('data-id')];
  }))")),
            s(QStringLiteral(R"([["1","%1","",16],["2"],["3"],["4"],["5"]])").arg(big.url("/favicon.ico"))));
  // Only http and https addresses are asked for an icon.
  EXPECT_EQ(s(world.dist().paths.filter("favicon").join(" ")), "");
  // The one request, for link 1, shows that link 3's ftp address was not asked.
  ASSERT_EQ(big.requests().size(), 1u);
  EXPECT_EQ(s(big.requests()[0].target), "/favicon.ico");
  // The favicon sits after the letter and the badge.
  EXPECT_EQ(s(world.json("Array.from(document.querySelector('[data-id=\"1\"]').childNodes).map(function (c) {"
                         " return c.nodeName; })")),
            R"(["#text","SPAN","IMG"])");
}

// Shows the rail page in a real view as wide as the rail, so layout and input
// are the engine's own.
void show_rail_in_view(PageWorld& world, QWebEngineView& view) {
  // The resize reaches the page asynchronously, so the helper waits until innerWidth is 64. Its
  // ASSERTs only leave this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  view.setPage(&world.page());
  view.resize(64, 820);
  view.show();
  ASSERT_TRUE(world.load(k_rail_url));
  ASSERT_TRUE(pages::wait_until([&] { return world.js("window.innerWidth").toInt() == 64; }));
}

// The site button spans x 11 to 53, so the badge's right edge at 58 is 5 px beyond it and its left
// edge is 58 minus its width.
TEST(RailPageLayout, ButtonsSitCentredInARailSixtyFourPixelsWide) {
  PageWorld world;
  QWebEngineView view;
  ASSERT_NO_FATAL_FAILURE(show_rail_in_view(world, view));
  world.js("window.setBadge('mirel', 5)");
  // The badge grows with its text from its right edge, 5 px beyond the button's corner.
  const int badge_width =
      world.js("Math.round(document.querySelector('.is .n').getBoundingClientRect().width)").toInt();
  EXPECT_GE(badge_width, 16);
  // [left, top, width, height] of the site button, the separator, "+" and the site badge.
  EXPECT_EQ(s(world.json(R"j(['.is', '.sep', '#add', '.is .n'].map(function (sel) {
    var r = document.querySelector(sel).getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
  }))j")),
            "[[11,12,42,42],[17,64,30,1],[11,75,42,42],[" + std::to_string(58 - badge_width) + ",7," +
                std::to_string(badge_width) + ",16]]");
  // A link button lets its badge show beyond its corner too (it sits where "+" was).
  world.js("window.renderLinks([" + link_json("42") + "]); window.setBadge('42', 1)");
  // "+" was at top 75 and the badge sits 7 px higher, at 68, so point (56, 72) falls on link 42's
  // badge outside the button's right edge at 53.
  EXPECT_EQ(s(world.json("[document.elementFromPoint(56, 72).className,"
                         " document.elementFromPoint(56, 72).parentNode.getAttribute('data-id')]")),
            R"(["n v","42"])");
  // The mark is a bar at the rail's left edge.
  EXPECT_EQ(s(world.json(R"j((function () {
    var b = getComputedStyle(document.querySelector('.is'), '::before');
    return [b.position, b.left, b.top, b.bottom, b.width, b.backgroundColor, getComputedStyle(document.body).backgroundColor];
  })())j")),
            R"j(["absolute","-11px","8px","8px","4px","rgb(167, 139, 250)","rgb(31, 41, 55)"])j");
}

// Real mouse input through the view: the badge pokes out of its button's
// corner, and a click on that part still opens the button; a right click on
// "+" asks for link management only.
TEST(RailPageInput, RealClicksOnABadgeAndRightClickOnAdd) {
  PageWorld world;
  QWebEngineView view;
  ASSERT_NO_FATAL_FAILURE(show_rail_in_view(world, view));
  world.js("window.setBadge('mirel', 5)");
  // Checks the hit targets before sending input: (56, 9) lies in the site badge (top 7) and (32,
  // 96) lies in "+" (75 to 117).
  ASSERT_EQ(
      s(world.json("[document.elementFromPoint(56, 9).className, document.elementFromPoint(32, 96).id]")),
      R"(["n v","add"])");
  // The focus proxy is the widget that receives the engine's input; sendEvent delivers
  // synchronously.
  QWidget* target = view.focusProxy();
  ASSERT_NE(target, nullptr);
  const auto click = [&](QPointF at, Qt::MouseButton button) {
    for (auto type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      // The press carries the button in its held-buttons state, while the move and release carry
      // none.
      QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                        type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(target, &event);
    }
  };
  click({56, 9}, Qt::LeftButton);
  ASSERT_TRUE(pages::wait_until([&] { return world.call_count() >= 1; }));
  EXPECT_EQ(s(world.calls()), R"([{"cmd":"open_link","args":{"id":"mirel"}}])");

  world.clear_calls();
  click({32, 96}, Qt::RightButton);
  ASSERT_TRUE(pages::wait_until([&] { return world.call_count() >= 1; }));
  // Waiting a little after the first call lets any second invocation arrive, so the check proves
  // there is exactly one.
  pages::settle(200);
  EXPECT_EQ(s(world.calls()), R"([{"cmd":"rail_action","args":{"action":"manage"}}])");
}

TEST(RailPageWithoutBridge, ClicksDoNothingAndRaiseNothing) {
  PageWorld world(pages::StubOptions{.with_bridge = false});
  ASSERT_TRUE(world.load(k_rail_url));
  // Without a bridge, clicks on every button and a contextmenu on the page must not raise an
  // uncaught error into window.__errors.
  world.js("window.renderLinks([" + link_json("5") +
           "]);"
           "['[data-id=\"mirel\"]', '[data-id=\"5\"]', '#add'].forEach(function (sel) {"
           "  document.querySelector(sel).dispatchEvent(new MouseEvent('click', {bubbles: true}));"
           "});"
           "document.body.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true}));");
  // Gives errors thrown by asynchronous work time to be recorded.
  pages::settle(100);
  EXPECT_EQ(s(world.json("window.__errors")), "[]");
}

}  // namespace
