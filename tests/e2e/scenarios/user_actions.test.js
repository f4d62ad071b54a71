'use strict';
// What pages may make the program do only on the user's own action: a
// download that no user action started is saved and announced but never
// opened, and a user's click opens exactly one file; a mail address reaches
// the system from a link view or another site's frame only on the user's
// click there, once per click; the site view's top frame shows only the
// site's own documents. The user's clicks are real input through the X
// server (lib/user_input.js); what a page does by itself is its own script,
// or a script evaluated with no user activation.
const assert = require('node:assert/strict');
const { wait_for } = require('../lib/harness');
const { use_run, step } = require('../lib/scenario');
const { user_click, user_click_at, user_click_taken } = require('../lib/user_input');
const { k_action_rows } = require('../../site/pages');

const h = use_run({ name: 'user_actions', tray: 'xembed' });

// The centre of a row of the actions page (tests/site/pages.js), in its own
// viewport and in a site page that holds it in a frame at (0, 0).
// The user's click on it counts once the page has taken it (its own count
// of presses, or in a frame the count its parent keeps).
const row = (name) => ({ x: 160, y: 25 + 40 * k_action_rows.indexOf(name) });
const click_row = (run, cdp, name) => user_click_taken(run, cdp, row(name).x, row(name).y,
  () => cdp.eval('window.framePresses ?? window.presses'));

const link = (id, search) => ({ id, name: `Tindakan ${id}`, url: `https://pautan.test/aksi${search}`,
                                color: '#0ea5e9', letter: 'T', open_in: 'app' });
const k_links = [link(41, '?driveby'), link(42, ''), link(43, '?flood')];

// The notifications since `from` that announce a file saved under a name
// that begins with `prefix`.
function saved_since(run, from, prefix) {
  return run.notifications().slice(from).filter((n) => n.body.startsWith(`Disimpan: ${run.downloads}/${prefix}`));
}
// The opener's calls since `from`, each with whether the program made it.
function opened_since(run, from) {
  const parents = run.opener_parents().slice(from);
  return run.opener_calls().slice(from).map((args, i) => ({ args, by_program: parents[i] === run.program.pid }));
}
const marks = (run) => ({ notes: run.notifications().length, calls: run.opener_calls().length });

// The links, stored by the site and given to the program, once.
let stored = false;
async function store_links(run) {
  if (stored) return;
  await run.control('/__test/links', { links: k_links });
  const site = await run.site_view();
  assert.equal(await site.eval(`window.mirelkinBridge.invoke('set_links', { links: ${JSON.stringify(k_links)} })
    .then(() => 'ok')`), 'ok');
  stored = true;
}

async function on_screen(cdp) {
  await wait_for(`${cdp.target.url} on screen`, async () => (await cdp.eval('document.visibilityState')) === 'visible');
}

// Opens a link's view through the rail and waits for its page, on screen.
async function open_link_view(run, l) {
  await store_links(run);
  const rail = await run.rail_view();
  assert.equal(await rail.eval(`window.mirelkinBridge.invoke('open_link', { id: '${l.id}' }).then(() => 'ok')`), 'ok');
  const view = await run.cdp_for((t) => t.url === l.url, `the link view on ${l.url}`);
  await wait_for(`the page ${l.url}`, async () => {
    const [href, state] = await view.eval('[location.href, document.readyState]');
    return href === l.url && state === 'complete';
  });
  await on_screen(view);
  return view;
}

// Brings the site view on screen and loads `pathname` in it.
async function site_page(run, pathname) {
  await store_links(run);
  const rail = await run.rail_view();
  assert.equal(await rail.eval("window.mirelkinBridge.invoke('open_link', { id: 'mirel' }).then(() => 'ok')"), 'ok');
  const site = await run.site_view();
  await run.navigate(site, `${run.site_origin}${pathname}`);
  await on_screen(site);
  return site;
}
const framed = (src) => `/framed?src=${encodeURIComponent(src)}`;

const framed_site_page = (run, src) => site_page(run, framed(src));

// Waits until the user's click has opened the one file it downloaded,
// named `name` (or "name (n)"), and gives every opener call since `from`.
async function one_file_opened(run, from, stem, ext) {
  const re = new RegExp(`/${stem}( \\(\\d+\\))?\\.${ext}$`);
  await wait_for(`${stem}.${ext} opened`, () => opened_since(run, from.calls).some((c) => re.test(c.args[0])),
                 { timeout_ms: 20000 });
  await wait_for(`${stem}.${ext} announced`, () => saved_since(run, from.notes, stem).length === 1);
  return opened_since(run, from.calls);
}

step(h, 'a link view\'s page that downloads by itself: all saved and announced, none opened; a click opens one', async (run) => {
  const from = marks(run);
  const view = await open_link_view(run, k_links[0]);
  await wait_for('20 attachments saved', () => saved_since(run, from.notes, 'x').length >= 20, { timeout_ms: 30000 });
  await click_row(run, view, 'pdf');
  const opened = await one_file_opened(run, from, 'Dokumen', 'pdf');
  assert.equal(opened.length, 1, JSON.stringify(opened));
  assert.ok(opened[0].by_program);
  assert.equal(saved_since(run, from.notes, 'x').length, 20);
});

step(h, 'a link view the user clicked in and then left downloads by itself: nothing opened', async (run) => {
  const view = await open_link_view(run, k_links[1]);
  // The user clicks in the page (on nothing), then goes to the site view.
  await user_click_taken(run, view, 600, 400, () => view.eval('window.presses'));
  const site = await site_page(run, '/app');
  await wait_for('the link view hidden', async () => (await view.eval('document.visibilityState')) === 'hidden');
  const from = marks(run);
  await view.eval('driveBy(20); true', { gesture: false });
  await wait_for('20 attachments saved', () => saved_since(run, from.notes, 'x').length >= 20, { timeout_ms: 30000 });
  // The user's click on the site page's PDF link opens that one.
  await user_click(run, site, '#pdf-link');
  const opened = await one_file_opened(run, from, 'Laporan', 'PDF');
  assert.equal(opened.length, 1, JSON.stringify(opened));
  assert.equal(saved_since(run, from.notes, 'x').length, 20);
});

step(h, 'another site\'s frame in a site page downloads by itself: nothing opened; a click in it opens one', async (run) => {
  const from = marks(run);
  const site = await framed_site_page(run, 'https://pautan.test/aksi?driveby');
  await wait_for('20 attachments saved', () => saved_since(run, from.notes, 'x').length >= 20, { timeout_ms: 30000 });
  await click_row(run, site, 'pdf');
  const opened = await one_file_opened(run, from, 'Dokumen', 'pdf');
  assert.equal(opened.length, 1, JSON.stringify(opened));
  assert.equal(saved_since(run, from.notes, 'x').length, 20);
});

// A page (or frame) that sends itself to a mail address every 100 ms: no
// composer until the user clicks its mail link, then exactly one (the
// link's, or the flood's if that came first) while the flood goes on.
async function flood_then_click(run, cdp, tries) {
  const from = marks(run);
  await wait_for('30 tries of the flood', async () => (await cdp.eval(tries)) >= 30, { timeout_ms: 20000 });
  assert.deepEqual(opened_since(run, from.calls), []);
  await click_row(run, cdp, 'mail');
  await wait_for('a mail composer', () => opened_since(run, from.calls).length >= 1);
  const after = await cdp.eval(tries);
  await wait_for('15 more tries', async () => (await cdp.eval(tries)) >= after + 15, { timeout_ms: 20000 });
  const opened = opened_since(run, from.calls);
  assert.equal(opened.length, 1, JSON.stringify(opened));
  assert.match(opened[0].args[0], /^mailto:(klik|banjir)@pautan\.example$/);
  assert.deepEqual(opened[0].args.length, 1);
  assert.ok(opened[0].by_program);
}

step(h, 'a link view\'s page flooding mailto: nothing without a click, one composer for the click', async (run) => {
  const view = await open_link_view(run, k_links[2]);
  await flood_then_click(run, view, 'window.tries');
  assert.equal(await view.eval('location.href'), k_links[2].url);
});

step(h, 'another site\'s frame in a site page flooding mailto: nothing without a click, one for the click', async (run) => {
  const site = await framed_site_page(run, 'https://pautan.test/aksi?flood');
  await flood_then_click(run, site, 'window.frameTries');
  assert.equal(await site.eval('location.pathname'), '/framed');
});

step(h, 'the site view\'s top frame shows only the site: another site\'s frame cannot replace it', async (run) => {
  const page = `${run.site_origin}${framed('https://pautan.test/aksi')}`;
  const site = await framed_site_page(run, 'https://pautan.test/aksi');
  const events = [];
  const off = site.on((m) => { if (m.method.startsWith('Page.')) events.push(m); });
  try {
    await site.send('Page.enable');
    const main = (await site.send('Page.getFrameTree')).frameTree.frame.id;
    const of_main = (m) => (m.params.frameId || (m.params.frame && m.params.frame.id)) === main;
    // Asked for, refused before it is made: the main frame stops loading
    // without having navigated.
    // (A page that went away has taken the click too.)
    const presses = async () => {
      const [href, n] = await site.eval('[location.href, window.framePresses]');
      return href === page ? n : Infinity;
    };
    for (const [name, re] of [['blob', /^blob:https:\/\/pautan\.test\//], ['local', /^mirelkin:/]]) {
      const since = events.length;
      await user_click_taken(run, site, row(name).x, row(name).y, presses);
      await wait_for(`the ${name} navigation asked for and ended`, () => {
        const seen = events.slice(since).filter(of_main);
        const asked = seen.findIndex((m) => m.method === 'Page.frameRequestedNavigation' && re.test(m.params.url));
        return asked >= 0 && seen.slice(asked).some((m) => m.method === 'Page.frameStoppedLoading');
      });
      const navigated = events.slice(since).filter((m) => of_main(m) && m.method === 'Page.frameNavigated');
      assert.deepEqual(navigated.map((m) => m.params.frame.url), [], `${name}: the top frame navigated`);
      assert.equal(await site.eval('location.href'), page);
    }
    // The engine makes about:blank without asking; the view leaves it at once
    // for the site page.
    const since = events.length;
    const top_urls = () => events.slice(since).filter((m) => of_main(m) && m.method === 'Page.frameNavigated')
      .map((m) => m.params.frame.url);
    // (The page that took the click is gone: the click counts once the top
    // frame has been to about:blank.)
    await user_click_taken(run, site, row('about').x, row('about').y,
                           async () => (top_urls().includes('about:blank') ? 1 : 0));
    await wait_for('the site page back after about:blank', async () => {
      const urls = top_urls();
      const blank = urls.indexOf('about:blank');
      if (blank < 0 || !urls.slice(blank + 1).includes(page)) return false;
      const [href, state] = await site.eval('[location.href, document.readyState]');
      return href === page && state === 'complete';
    });
  } finally {
    off();
  }
  // The site's own blob document is still shown.
  const own = await site.eval(`(() => { const u = URL.createObjectURL(new Blob(['<title>Milik laman</title><p>ok</p>'],
    { type: 'text/html' })); location.href = u; return u; })()`, { gesture: false });
  assert.match(own, new RegExp(`^blob:${run.site_origin}/`));
  await wait_for('the site\'s own blob document', async () =>
    JSON.stringify(await site.eval('[location.href, document.title, document.readyState]')) ===
      JSON.stringify([own, 'Milik laman', 'complete']));
});
