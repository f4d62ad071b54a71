'use strict';
// What the start-up script and the views' policies do with a page's links,
// windows and downloads, and which pages the bridge refuses.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { wait_for } = require('../lib/harness');
const { use_run, step } = require('../lib/scenario');
const { user_click } = require('../lib/user_input');

const h = use_run({ name: 'pages', tray: 'xembed' });
const title = 'Mirelkin · Muat turun';

async function on_app_page(run) {
  const site = await run.site_view();
  if (!(await site.eval('location.href')).startsWith(`${run.site_origin}/app`)) {
    await run.navigate(site, run.first_address());
  }
  await wait_for('the app page', async () => (await site.eval('document.readyState')) === 'complete');
  return site;
}

// Invokes a command from a page; gives "resolved: <json>", "rejected: <text>"
// or "no bridge".
function invoke_from(cdp, cmd, args) {
  return cdp.eval(`(async () => {
    const b = window.mirelkinBridge;
    if (!b || typeof b.invoke !== 'function') return 'no bridge';
    try { return 'resolved: ' + JSON.stringify(await b.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})); }
    catch (e) { return 'rejected: ' + String(e && (e.message || e)); }
  })()`, { timeout_ms: 15000 });
}

const refused = (r, cmd) => r === `rejected: Command ${cmd} not allowed by ACL` || r === 'no bridge';

// A notification from the site view: once it has arrived, anything asked
// before it would have arrived too.
async function barrier(run, text) {
  const site = await on_app_page(run);
  const r = await invoke_from(site, 'notify', { title: text, body: 'penghalang' });
  assert.equal(r, 'resolved: null');
  await wait_for(`the notification "${text}"`, () => run.notifications().some((n) => n.summary === text));
}

step(h, 'a target=_blank link to another host goes to the opener; the page stays', async (run) => {
  const site = await on_app_page(run);
  const href = await site.eval('location.href');
  const n = (await run.targets()).length;
  await site.click('#blank-link');
  const call = await wait_for('the opener', () => run.opener_calls().find((c) => c[0].includes('/berita')));
  assert.deepEqual(call, ['https://luar.example/berita?sumber=mirelkin#atas']);
  assert.equal(await site.eval('location.href'), href);
  assert.equal((await run.targets()).length, n);
});

step(h, 'window.open() without an address returns null and opens nothing', async (run) => {
  const site = await on_app_page(run);
  const n = (await run.targets()).length;
  assert.equal(await site.eval('window.open()'), null);
  assert.equal(await site.eval("window.open('')"), null);
  await site.click('#open-button');
  const call = await wait_for('the opener', () => run.opener_calls().find((c) => c[0].includes('/dari-open')));
  assert.deepEqual(call, ['https://luar.example/dari-open']);
  assert.equal((await run.targets()).length, n);
  assert.equal(await site.eval('location.pathname'), '/app');
});

step(h, 'a subdomain of the site host and a mailto address go to the opener; the page stays', async (run) => {
  const site = await on_app_page(run);
  const href = await site.eval('location.href');
  await site.click('#subdomain-link');
  assert.deepEqual(await wait_for('the opener', () => run.opener_calls().find((c) => c[0].includes('bantuan.'))),
                   [`https://bantuan.${run.site_host}/soalan`]);
  await site.click('#mailto-link');
  assert.deepEqual(await wait_for('the opener', () => run.opener_calls().find((c) => c[0].startsWith('mailto:'))),
                   ['mailto:sokongan@luar.example']);
  assert.equal(await site.eval('location.href'), href);
});

step(h, 'a site address that redirects to another host goes to the opener; the page stays', async (run) => {
  const site = await on_app_page(run);
  const href = await site.eval('location.href');
  await site.click('#redirect-link');
  await wait_for('the redirect to be asked for', async () => (await run.site_log()).some((e) => e.path === '/go'));
  const call = await wait_for('the opener', () => run.opener_calls().find((c) => c[0].includes('/dialih')));
  assert.deepEqual(call, ['https://luar.example/dialih?x=1']);
  await wait_for('the page to stay', async () =>
    (await site.eval('[location.href, document.readyState].join(" ")')) === `${href} complete`);
});

step(h, 'a same-site target=_blank link loads in the site view itself', async (run) => {
  const site = await on_app_page(run);
  const n = (await run.targets()).length;
  const calls = run.opener_calls().length;
  await site.click('#same-blank-link');
  await wait_for('/notifications in the site view', async () =>
    (await site.eval('[location.href, document.readyState].join(" ")')) === `${run.site_origin}/notifications complete`);
  assert.equal((await run.targets()).length, n);
  assert.equal(run.opener_calls().length, calls);
});

step(h, 'a same-site .PDF link with query and fragment downloads with dl=1, opens and is announced', async (run) => {
  const site = await on_app_page(run);
  // The user's own click (a saved file is opened only after one).
  await user_click(run, site, '#pdf-link');
  const file = path.join(run.downloads, 'Laporan.PDF');
  const note = await wait_for('the download notification', () =>
    run.notifications().find((x) => x.body.includes('Laporan.PDF')), { timeout_ms: 20000 });
  assert.equal(note.summary, title);
  assert.equal(note.body, `Disimpan: ${file}`);
  const req = (await run.site_log()).filter((e) => e.path === '/docs/Laporan.PDF');
  assert.deepEqual(req.map((e) => e.search), ['?v=2&dl=1']);
  assert.ok(fs.existsSync(file), `${file} is missing`);
  assert.equal(fs.readFileSync(file).subarray(0, 5).toString(), '%PDF-');
  const opened = await wait_for('the opener with the file', () => run.opener_calls().find((c) => c[0].endsWith('Laporan.PDF')));
  assert.deepEqual(opened, [file]);
  assert.equal(run.notifications().filter((x) => x.summary === title).length, 1);
  assert.equal(await site.eval('location.pathname'), '/app');
});

step(h, 'a PDF link with a download attribute is left to the page: no dl=1', async (run) => {
  const site = await on_app_page(run);
  await user_click(run, site, '#pdf-download-attr');
  const file = path.join(run.downloads, 'Nota.pdf');
  const note = await wait_for('the download notification', () =>
    run.notifications().find((x) => x.body.includes('Nota.pdf')), { timeout_ms: 20000 });
  assert.equal(note.body, `Disimpan: ${file}`);
  const req = (await run.site_log()).filter((e) => e.path === '/docs/Nota.pdf');
  assert.deepEqual(req.map((e) => e.search), ['']);
  await wait_for('the opener with the file', () => run.opener_calls().find((c) => c[0] === file));
});

step(h, 'an .exe lands in Downloads and is not opened', async (run) => {
  const site = await on_app_page(run);
  await site.click('#exe-link');
  const file = path.join(run.downloads, 'setup.exe');
  const note = await wait_for('the download notification', () =>
    run.notifications().find((x) => x.body.includes('setup.exe')), { timeout_ms: 20000 });
  assert.equal(note.summary, title);
  assert.equal(note.body, `Disimpan: ${file}`);
  assert.equal(fs.statSync(file).size, 4096);
});

step(h, 'a broken download gives "Muat turun gagal."', async (run) => {
  const site = await on_app_page(run);
  await site.click('#broken-link');
  const note = await wait_for('the failure notification', () =>
    run.notifications().find((x) => x.body === 'Muat turun gagal.'), { timeout_ms: 30000 });
  assert.equal(note.summary, title);
  await barrier(run, 'selepas muat turun');
  const opened = run.opener_calls().map((c) => c[0]);
  assert.ok(!opened.some((p) => p.endsWith('setup.exe')), `setup.exe was opened: ${opened}`);
  assert.ok(!opened.some((p) => p.includes('broken')), `the broken file was opened: ${opened}`);
});

step(h, 'the commands answer null, and wrong arguments get the host\'s texts', async (run) => {
  const site = await on_app_page(run);
  const rail = await run.rail_view();
  const rows = [
    [site, 'notify', { title: 'Jawapan', body: '' }, 'resolved: null'],
    [site, 'notify', { title: 'x' },
     'rejected: invalid args `body` for command `notify`: command notify missing required key body'],
    [site, 'notify', { title: 5, body: 'x' },
     'rejected: invalid args `title` for command `notify`: invalid type: integer `5`, expected a string'],
    [site, 'set_unread', { n: 4294967295 }, 'resolved: null'],
    [site, 'set_unread', { n: -1 },
     'rejected: invalid args `n` for command `set_unread`: invalid value: integer `-1`, expected u32'],
    [site, 'set_unread', { n: '3' },
     'rejected: invalid args `n` for command `set_unread`: invalid type: string "3", expected u32'],
    [site, 'set_unread', { n: 0 }, 'resolved: null'],
    [site, 'set_links', {},
     'rejected: invalid args `links` for command `set_links`: command set_links missing required key links'],
    [site, 'set_links', { links: [{ id: 1, name: 'a', url: 'https://a.test/', color: '#000000', letter: 'a' }] },
     'rejected: invalid args `links` for command `set_links`: missing field `open_in`'],
    [site, 'set_links', { links: [] }, 'resolved: null'],
    [site, 'Notify', { title: 'x', body: 'y' }, 'rejected: Command Notify not allowed by ACL'],
    [site, 'open_link', { id: 'mirel' }, 'rejected: Command open_link not allowed by ACL'],
    [rail, 'open_link', {}, 'rejected: invalid args `id` for command `open_link`: command open_link missing required key id'],
    [rail, 'rail_action', { action: 'Add' }, 'resolved: null'],
    [rail, 'set_links', { links: [] }, 'rejected: Command set_links not allowed by ACL'],
  ];
  const got = [];
  for (const [view, cmd, args] of rows) got.push(await invoke_from(view, cmd, args));
  const bad = rows.map((r, i) => [r[1], JSON.stringify(r[2]), r[3], got[i]]).filter((r) => r[2] !== r[3]);
  assert.deepEqual(bad, [], `rows that differ (command, arguments, wanted, got):\n${bad.map((b) => b.join('  |  ')).join('\n')}`);
  await wait_for('the answered notification', () => run.notifications().some((n) => n.summary === 'Jawapan'));
});

step(h, 'the rail page may not call notify', async (run) => {
  const rail = await run.rail_view();
  const r = await invoke_from(rail, 'notify', { title: 'dari rel', body: 'x' });
  assert.ok(refused(r, 'notify'), `the rail's notify was not refused as it should be: ${r}`);
  await barrier(run, 'selepas rel');
  assert.ok(!run.notifications().some((n) => n.summary === 'dari rel'));
});

step(h, 'a link view\'s invocations are refused', async (run) => {
  await run.control('/__test/links', { links: [{ id: 21, name: 'Peti', url: 'https://pautan.test/lp/peti',
                                                 color: '#0ea5e9', letter: 'P', open_in: 'app' }] });
  const site = await on_app_page(run);
  await run.reload(site);
  const rail = await run.rail_view();
  await wait_for('the link button', async () => (await run.rail_buttons()).some((b) => b.id === '21'));
  await rail.click('[data-id="21"]');
  const view = await run.link_view('pautan.test/lp/peti');
  await wait_for('the link page', async () => (await view.eval('document.readyState')) === 'complete');
  for (const [cmd, args] of [['notify', { title: 'dari pautan', body: 'x' }], ['set_unread', { n: 42 }],
                             ['open_link', { id: 'mirel' }], ['set_links', { links: [] }]]) {
    const r = await invoke_from(view, cmd, args);
    assert.ok(refused(r, cmd), `${cmd} from a link view was not refused as it should be: ${r}`);
  }
  await barrier(run, 'selepas pautan');
  assert.ok(!run.notifications().some((n) => n.summary === 'dari pautan'));
  const site_btn = (await run.rail_buttons()).find((b) => b.id === 'mirel');
  assert.notEqual(site_btn.badge, '42');
  assert.ok((await run.rail_buttons()).some((b) => b.id === '21'), 'set_links from the link view emptied the rail');
});

step(h, 'a site page over plain http is refused by the bridge', async (run) => {
  const site = await run.site_view();
  const url = `http://${run.site_host}/app?app=linux&appv=${run.version()}`;
  await run.navigate(site, url);
  assert.ok((await run.site_log()).some((e) => e.scheme === 'http' && e.path === '/app'), 'the http page was not served');
  const r = await invoke_from(site, 'notify', { title: 'dari http', body: 'x' });
  assert.ok(refused(r, 'notify'), `notify from an http page was not refused as it should be: ${r}`);
  const u = await invoke_from(site, 'set_unread', { n: 77 });
  assert.ok(refused(u, 'set_unread'), `set_unread from an http page was not refused as it should be: ${u}`);
  await barrier(run, 'selepas http');
  assert.ok(!run.notifications().some((n) => n.summary === 'dari http'));
  assert.notEqual((await run.rail_buttons()).find((b) => b.id === 'mirel').badge, '77');
});

step(h, 'the page\'s print button prints the page through the program', { timeout: 120000 }, async (run) => {
  const site = await on_app_page(run);
  // A link view is on screen since the test above: bring the site view back.
  await (await run.rail_view()).click('[data-id="mirel"]');
  await wait_for('the site view on screen', async () => (await site.eval('document.visibilityState')) === 'visible');
  const before = new Set(await run.visible_windows_of_program());
  await site.click('#print-button');
  // The host's print dialog; its default printer writes a PDF file. It takes
  // the key once its window is up and has the keyboard focus. Qt may make
  // the dialog's window anew once it is up (a busy machine shows it): a
  // window pressed in that goes away with nothing printed is followed by
  // the next one that is up and focused.
  const out = path.join(run.home, 'print.pdf');
  // Complete: the whole file, up to the end-of-file mark of its trailer.
  const printed = () => {
    if (!fs.existsSync(out)) return false;
    const bytes = fs.readFileSync(out);
    return bytes.length > 500 && bytes.subarray(0, 5).toString() === '%PDF-' &&
      /%%EOF\s*$/.test(bytes.subarray(-32).toString('latin1'));
  };
  const print_dialog = async () => {
    for (const w of await run.visible_windows_of_program()) {
      if (before.has(w)) continue;
      const st = await run.window_state(w);
      if (st.width > 200 && st.height > 100 && (await run.window_name(w)) === 'Print') return w;
    }
    return null;
  };
  const focused = async () => (await run.x('xdotool', ['getwindowfocus'], { allow_fail: true })).stdout.trim();
  assert.ok(await wait_for('a print dialog', print_dialog));
  const pressed = new Set();
  await wait_for('the printed file', async () => {
    if (printed()) return true;
    // Writing has begun: the dialog has taken the key.
    if (fs.existsSync(out)) return false;
    const dialog = await print_dialog();
    if (!dialog || pressed.has(dialog)) return false;
    const id = await focused();
    if (!id || Number(id) !== Number(dialog)) return false;
    // A real key press, into the window that has the keyboard.
    await run.x('xdotool', ['key', 'Return']);
    pressed.add(dialog);
    return false;
  }, { timeout_ms: 60000, interval_ms: 100 });
  assert.equal(await invoke_from(site, 'set_unread', { n: 0 }), 'resolved: null');
});
