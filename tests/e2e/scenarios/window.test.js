'use strict';
// Start-up, the main window, hiding on close, the second launch and the
// tray icon's left click, off-site links and the quit item.
const assert = require('node:assert/strict');
const { wait_for } = require('../lib/harness');
const { use_run, step } = require('../lib/scenario');

const h = use_run({ name: 'window', tray: 'xembed' });
let win;
const marker = `m${process.pid}-${Date.now()}`;

step(h, 'the site view opens the first address with its query', async (run) => {
  const site = await run.site_view();
  await wait_for('the first page to load', async () => (await site.eval('document.readyState')) === 'complete');
  assert.equal(await site.eval('location.href'), run.first_address());
  const first = (await run.site_log()).find((e) => e.path === '/app');
  assert.ok(first, 'the site got no request for /app');
  assert.equal(first.scheme, 'https');
  assert.equal(first.search, `?app=linux&appv=${run.version()}`);
  await site.eval(`window.__e2e_marker = ${JSON.stringify(marker)}`);
});

step(h, 'window "main" is titled Mirelkin, shown, 1280 x 820', async (run) => {
  win = await run.main_window('Mirelkin');
  assert.equal(await run.window_name(win), 'Mirelkin');
  await wait_for('the window to be shown', () => run.window_viewable(win));
  const st = await run.window_state(win);
  assert.deepEqual([st.width, st.height], [1280, 820]);
});

step(h, 'with no links the rail has no width and the site view fills the window', async (run) => {
  const site = await run.site_view();
  const rail = await run.rail_view();
  const st = await run.window_state(win);
  await wait_for('the site view to fill the window', async () => {
    const [w, hh] = await site.eval('[innerWidth, innerHeight]');
    return w === st.width && hh === st.height;
  });
  assert.equal(await rail.eval('innerWidth'), 0);
  assert.equal(await site.eval('document.visibilityState'), 'visible');
});

step(h, 'a resize lays the views out again', async (run) => {
  const site = await run.site_view();
  await run.resize_window(win, 1000, 700);
  await wait_for('the site view to follow the new size', async () => {
    const [w, hh] = await site.eval('[innerWidth, innerHeight]');
    return w === 1000 && hh === 700;
  });
  await run.resize_window(win, 1280, 820);
  await wait_for('the site view to follow the size back', async () => (await site.eval('innerWidth')) === 1280);
});

step(h, 'the window is never smaller than 480 x 560', async (run) => {
  await run.resize_window(win, 300, 300);
  const site = await run.site_view();
  await wait_for('the window to settle', async () => {
    const st = await run.window_state(win);
    return st.width !== 1280 || st.height !== 820 ? st : null;
  }, { timeout_ms: 5000 }).catch(() => null);
  const st = await run.window_state(win);
  assert.ok(st.width >= 480 && st.height >= 560, `the window became ${st.width} x ${st.height}`);
  await run.resize_window(win, 1280, 820);
  await wait_for('the site view to follow the size back', async () => (await site.eval('innerWidth')) === 1280);
});

step(h, 'a second launch restores a minimised window', async (run) => {
  await run.x('xdotool', ['windowminimize', win]);
  await wait_for('the window to be minimised', async () => !(await run.window_viewable(win)));
  const second = await run.second_launch([]);
  assert.equal(second.code, 0, JSON.stringify(second));
  await wait_for('the window to be restored', () => run.window_viewable(win));
  const p = await run.x('xprop', ['-id', win, 'WM_STATE']);
  assert.match(p.stdout, /window state: Normal/);
});

step(h, 'closing the window hides it; the program and the page live on', async (run) => {
  await run.close_window(win);
  await wait_for('the window to be hidden', async () => !(await run.window_viewable(win)));
  assert.ok(run.program.running(), 'the program ended on close');
  const site = await run.site_view();
  assert.equal(await site.eval('window.__e2e_marker'), marker);
});

step(h, 'a second launch ends with status 0 and shows the window with the same page', async (run) => {
  const second = await run.second_launch([]);
  assert.equal(second.code, 0, `second launch: ${JSON.stringify(second)}`);
  await wait_for('the window to be shown again', () => run.window_viewable(win));
  assert.ok(run.program.running());
  const site = await run.site_view();
  assert.equal(await site.eval('window.__e2e_marker'), marker);
});

step(h, 'a second launch with --hidden shows the window too', async (run) => {
  await run.close_window(win);
  await wait_for('the window to be hidden', async () => !(await run.window_viewable(win)));
  const second = await run.second_launch(['--hidden']);
  assert.equal(second.code, 0, `second launch: ${JSON.stringify(second)}`);
  await wait_for('the window to be shown again', () => run.window_viewable(win));
});

step(h, 'a left click on the tray icon shows the hidden window', async (run) => {
  await run.close_window(win);
  await wait_for('the window to be hidden', async () => !(await run.window_viewable(win)));
  await run.click_tray(1);
  await wait_for('the window to be shown by the tray click', () => run.window_viewable(win));
});

step(h, 'an off-site link goes to the opener and the page stays', async (run) => {
  const site = await run.site_view();
  const href = await site.eval('location.href');
  await site.click('#offsite-link');
  const call = await wait_for('the opener to be called', () => run.opener_calls()[0]);
  assert.deepEqual(call, ['https://luar.example/tentang?a=1']);
  assert.equal(await site.eval('location.href'), href);
  assert.equal(await site.eval('window.__e2e_marker'), marker);
});

step(h, 'the tray menu item "Keluar" ends the program with status 0', async (run) => {
  // "Keluar" is the menu's last item: Up from the opened menu selects it.
  await run.tray_menu_keys(['Up', 'Return']);
  const exit = await run.program.wait_exit(15000);
  assert.ok(exit, 'the program did not end');
  assert.deepEqual([exit.code, exit.signal], [0, null]);
});
