'use strict';
// The site's two feeds through the start-up script: notifications, the unread
// count in the rail and the tray tooltip, the link list in the rail, link
// views and their title badges, stale views, and the signed-out feed.
// The tray runs over the status-notifier protocol here, so that its tooltip
// can be read back.
const assert = require('node:assert/strict');
const { wait_for } = require('../lib/harness');
const { use_run, step } = require('../lib/scenario');
const { user_click } = require('../lib/user_input');

const h = use_run({ name: 'feeds', tray: 'sni' }, {
  setup: async (run) => {
    await run.control('/__test/notify', { items: [{ title: 'Lama satu', body: 'a' }, { title: 'Lama dua', body: 'b' }],
                                          unread: 2 });
  },
});

const link = (id, name, lp, open_in = 'app', extra = {}) => ({ id, name, url: `https://pautan.test/lp/${lp}`,
  color: '#7c3aed', letter: name[0], open_in, ...extra });
const inbox = link(11, 'Inbox', 'inbox');
const kalendar = { ...link(12, 'Kalendar', 'kalendar'), url: 'https://kalendar.test/lp/kalendar' };
const dokumen = link(13, 'Dokumen', 'dokumen', 'browser', { shared: true });

const fs = require('node:fs');
const path = require('node:path');
const labels = async (run) => (await run.sni_menu()).entries.map((e) => (e.type === 'separator' ? '-' : e.label));
const fixed_tail = ['Urus Pautan Saya', '-', 'Mula bila komputer dibuka', 'Muat turun versi terkini', '-', 'Keluar'];

const badge_of = async (run, id) => (await run.rail_buttons()).find((b) => b.id === id);
const polls = async (run, after) => (await run.site_log()).filter((e) => e.path === '/notifications/feed' &&
                                                                        e.search === `?after=${after}`);

step(h, 'the first poll asks after=0, shows nothing and stores the last number', async (run) => {
  const site = await run.site_view();
  await wait_for('the first poll', async () => (await polls(run, 0)).length > 0);
  await wait_for('the stored number', async () =>
    (await site.eval("localStorage.getItem('mirel-desktop-last')")) === '2');
});

step(h, 'the unread count reaches the rail badge and the tray tooltip', async (run) => {
  await wait_for('the site badge 2', async () => {
    const b = await badge_of(run, 'mirel');
    return b && b.badge === '2' && b.badge_shown;
  });
  await wait_for('the tooltip "Mirelkin (2)"', async () => (await run.sni_tooltip()).title === 'Mirelkin (2)');
});

step(h, 'a later poll shows each new item as a notification', async (run) => {
  await run.control('/__test/notify', { items: [{ title: 'Tugasan baharu', body: 'Semak laporan.' },
                                                { title: 'Tanpa isi' }], unread: 5 });
  const site = await run.site_view();
  await run.reload(site);
  await wait_for('two notifications', () => run.notifications().length >= 2);
  const got = run.notifications().map((n) => [n.summary, n.body]);
  // Had the first poll replayed the old items, they would stand first.
  assert.deepEqual(got, [['Tugasan baharu', 'Semak laporan.'], ['Tanpa isi', '']]);
  assert.ok((await polls(run, 2)).length > 0, 'the second page did not poll after=2');
  await wait_for('the stored number 4', async () =>
    (await site.eval("localStorage.getItem('mirel-desktop-last')")) === '4');
  await wait_for('the tooltip "Mirelkin (5)"', async () => (await run.sni_tooltip()).title === 'Mirelkin (5)');
  await wait_for('the site badge 5', async () => (await badge_of(run, 'mirel')).badge === '5');
});

step(h, 'with no links the tray menu goes from "Notifikasi" and a separator to "Urus Pautan Saya"', async (run) => {
  assert.deepEqual(await labels(run), ['Buka Mirelkin', 'Hari Ini', 'Notifikasi', '-', ...fixed_tail]);
  const auto = (await run.sni_menu()).entries.find((e) => e.label === 'Mula bila komputer dibuka');
  assert.equal(auto.toggle, 0);
});

step(h, 'the start-at-login item writes the entry and checks itself, then undoes both', async (run) => {
  const fs_entry = path.join(run.home, '.config', 'autostart', 'Mirelkin.desktop');
  const item = async () => (await run.sni_menu()).entries.find((e) => e.label === 'Mula bila komputer dibuka');
  await run.sni_menu_click('Mula bila komputer dibuka');
  await wait_for('the entry', () => fs.existsSync(fs_entry));
  await wait_for('the check mark', async () => (await item()).toggle === 1);
  await run.sni_menu_click('Mula bila komputer dibuka');
  await wait_for('the entry to go', () => !fs.existsSync(fs_entry));
  await wait_for('the check mark to go', async () => (await item()).toggle === 0);
});

step(h, '"Buka Mirelkin" shows the closed window', async (run) => {
  const win = await run.main_window('Mirelkin');
  await run.close_window(win);
  await wait_for('the window hidden', async () => !(await run.window_viewable(win)));
  await run.sni_menu_click('Buka Mirelkin');
  await wait_for('the window shown', () => run.window_viewable(win));
});

step(h, 'an unread count of 0 hides the badge and gives the plain tooltip', async (run) => {
  await run.control('/__test/unread', { n: 0 });
  await run.reload(await run.site_view());
  await wait_for('the tooltip "Mirelkin"', async () => (await run.sni_tooltip()).title === 'Mirelkin');
  await wait_for('the site badge hidden', async () => !(await badge_of(run, 'mirel')).badge_shown);
});

step(h, 'the links feed fills the rail, and the rail takes 64 pixels', async (run) => {
  await run.control('/__test/links', { links: [inbox, kalendar, dokumen], mode: 'ok' });
  const site = await run.site_view();
  const rail = await run.rail_view();
  const full = await site.eval('innerWidth');
  await run.reload(site);
  await wait_for('three link buttons', async () =>
    (await run.rail_buttons()).filter((b) => b.id && b.id !== 'mirel').length === 3);
  const buttons = await run.rail_buttons();
  assert.deepEqual(buttons.map((b) => b.id), ['mirel', '11', '12', '13', null]);
  assert.equal(buttons.find((b) => b.id === '13').title, 'Dokumen (buka dalam pelayar) · dikongsi');
  await wait_for('the rail 64 wide', async () => (await rail.eval('innerWidth')) === 64);
  await wait_for('the site view beside it', async () => (await site.eval('innerWidth')) === full - 64);
});

step(h, 'the tray menu gains one item per link, in order', async (run) => {
  await wait_for('the link items in the tray menu', async () =>
    JSON.stringify(await labels(run)) === JSON.stringify(['Buka Mirelkin', 'Hari Ini', 'Notifikasi', '-', 'Inbox',
                                                          'Kalendar', 'Dokumen', ...fixed_tail]));
});

step(h, 'tray menu items open the site\'s pages, the download page and a link', async (run) => {
  const site = await run.site_view();
  await run.sni_menu_click('Notifikasi');
  await wait_for('/notifications in the site view', async () =>
    (await site.eval('location.href')) === `${run.site_origin}/notifications`);
  await run.sni_menu_click('Hari Ini');
  await wait_for('/app in the site view', async () => (await site.eval('location.href')) === `${run.site_origin}/app`);
  await run.sni_menu_click('Muat turun versi terkini');
  const call = await wait_for('the opener', () => run.opener_calls().find((c) => c[0].includes('/muat-turun')));
  assert.deepEqual(call, [`${run.site_origin}/muat-turun`]);
  await run.sni_menu_click('Kalendar');
  const view = await run.link_view('kalendar.test/lp/kalendar');
  await wait_for('the Kalendar view on screen', async () => (await view.eval('document.visibilityState')) === 'visible');
  await wait_for('the site view hidden', async () => (await site.eval('document.visibilityState')) === 'hidden');
  await wait_for('the Kalendar button marked', async () => (await badge_of(run, '12')).on);
});

step(h, 'a rail click opens a link view; its title "(3) Inbox" puts 3 on its button', async (run) => {
  await run.control('/__test/link-title', { name: 'inbox', title: '(3) Inbox' });
  const rail = await run.rail_view();
  const site = await run.site_view();
  const full = (await site.eval('innerWidth')) + 64;
  await rail.click('[data-id="11"]');
  const view = await run.link_view('pautan.test/lp/inbox');
  await wait_for('the link view on screen', async () => (await view.eval('document.visibilityState')) === 'visible');
  // The new view's bounds reach its page a moment after it is shown.
  await wait_for('the link view beside the rail', async () => (await view.eval('innerWidth')) === full - 64);
  await wait_for('the site view hidden', async () => (await site.eval('document.visibilityState')) === 'hidden');
  await wait_for('badge 3 on the Inbox button', async () => {
    const b = await badge_of(run, '11');
    return b.badge === '3' && b.badge_shown;
  });
  await wait_for('the Inbox button marked', async () => (await badge_of(run, '11')).on);
  await view.eval("document.title = '(99+) Chat'");
  await wait_for('badge 99', async () => (await badge_of(run, '11')).badge === '99');
  await view.eval("document.title = 'Inbox'");
  await wait_for('the badge cleared', async () => !(await badge_of(run, '11')).badge_shown);
});

step(h, 'a link view hands new windows to the opener and saves its downloads', async (run) => {
  const view = await run.link_view('pautan.test/lp/inbox');
  const n = (await run.targets()).length;
  await user_click(run, view, '#lp-blank');
  assert.deepEqual(await wait_for('the opener', () => run.opener_calls().find((c) => c[0].includes('/dari-pautan'))),
                   ['https://luar.example/dari-pautan']);
  await user_click(run, view, '#lp-open');
  assert.deepEqual(await wait_for('the opener', () => run.opener_calls().find((c) => c[0].includes('/dari-pautan-open'))),
                   ['https://luar.example/dari-pautan-open']);
  assert.equal((await run.targets()).length, n);
  assert.equal(await view.eval('location.pathname'), '/lp/inbox');
  await view.click('#lp-exe');
  const file = path.join(run.downloads, 'setup.exe');
  const note = await wait_for('the download notification', () =>
    run.notifications().find((x) => x.body.includes('setup.exe')), { timeout_ms: 20000 });
  assert.deepEqual([note.summary, note.body], ['Mirelkin · Muat turun', `Disimpan: ${file}`]);
  assert.ok(fs.existsSync(file));
});

step(h, 'a "browser" link goes to the opener and opens no view', async (run) => {
  const rail = await run.rail_view();
  const before = (await run.targets()).length;
  await rail.click('[data-id="13"]');
  const call = await wait_for('the opener', () => run.opener_calls().find((c) => c[0].includes('/lp/dokumen')));
  assert.deepEqual(call, ['https://pautan.test/lp/dokumen']);
  assert.equal((await run.targets()).length, before);
  assert.ok((await badge_of(run, '11')).on, 'the mark moved for a browser link');
});

step(h, 'the site button brings the site view back', async (run) => {
  const rail = await run.rail_view();
  const site = await run.site_view();
  await rail.click('[data-id="mirel"]');
  await wait_for('the site view on screen', async () => (await site.eval('document.visibilityState')) === 'visible');
  await wait_for('the site button marked', async () => (await badge_of(run, 'mirel')).on);
});

step(h, 'a changed feed closes the stale link view that is on screen and shows the site view', async (run) => {
  const rail = await run.rail_view();
  const site = await run.site_view();
  await rail.click('[data-id="12"]');
  const view = await run.link_view('kalendar.test/lp/kalendar');
  await wait_for('the Kalendar view on screen', async () => (await view.eval('document.visibilityState')) === 'visible');
  await run.control('/__test/links', { links: [inbox, dokumen] });
  await run.reload(site);
  await wait_for('the Kalendar view to close', async () =>
    !(await run.targets()).some((t) => t.url.includes('kalendar.test')));
  assert.ok((await run.targets()).some((t) => t.url.includes('pautan.test/lp/inbox')), 'the Inbox view was closed');
  await wait_for('the site view on screen', async () => (await site.eval('document.visibilityState')) === 'visible');
  await wait_for('the site button marked', async () => (await badge_of(run, 'mirel')).on);
});

step(h, 'the rail\'s "+" and right click open the link pages of the site', async (run) => {
  const rail = await run.rail_view();
  const site = await run.site_view();
  await rail.click('#add');
  await wait_for('/links?add=1 in the site view', async () =>
    (await site.eval('location.href')) === `${run.site_origin}/links?add=1`);
  await rail.click('[data-id="11"]', 'right');
  await wait_for('/links in the site view', async () => (await site.eval('location.href')) === `${run.site_origin}/links`);
  await wait_for('the site view on screen', async () => (await site.eval('document.visibilityState')) === 'visible');
});

step(h, 'a 401 from the links feed empties the rail and closes the link views', async (run) => {
  await run.control('/__test/links', { mode: '401' });
  const site = await run.site_view();
  const rail = await run.rail_view();
  await run.reload(site);
  await wait_for('no link buttons', async () => (await run.rail_buttons()).length === 2);
  await wait_for('the rail 0 wide', async () => (await rail.eval('innerWidth')) === 0);
  await wait_for('the Inbox view to close', async () => !(await run.targets()).some((t) => t.url.includes('pautan.test')));
  const st = await run.window_state(await run.main_window('Mirelkin'));
  await wait_for('the site view filling the window', async () => (await site.eval('innerWidth')) === st.width);
});

step(h, 'of 25 links the rail shows all and the tray menu the first 20', async (run) => {
  const many = Array.from({ length: 25 }, (_, i) => link(100 + i, `Pautan ${i}`, `p${i}`));
  await run.control('/__test/links', { links: many, mode: 'ok' });
  await run.reload(await run.site_view());
  await wait_for('25 link buttons', async () => (await run.rail_buttons()).length === 27);
  await wait_for('20 link items in the tray menu', async () => {
    const l = await labels(run);
    return l.length === 10 + 20 && l[4] === 'Pautan 0' && l[23] === 'Pautan 19' && l[24] === 'Urus Pautan Saya';
  });
});
