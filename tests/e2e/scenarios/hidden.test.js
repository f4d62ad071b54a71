'use strict';
// Start with --hidden, the start-at-login switch of the tray menu, and
// leaving while the window is hidden.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { wait_for, parse_exec } = require('../lib/harness');
const { use_run, step } = require('../lib/scenario');

const h = use_run({ name: 'hidden', tray: 'xembed', args: ['--hidden'] });
let win;
const entry = () => path.join(h.run.home, '.config', 'autostart', 'Mirelkin.desktop');

step(h, 'with --hidden the window stays hidden while the site view loads and polls', async (run) => {
  const site = await run.site_view();
  await wait_for('the start-up script to fetch the link list', async () =>
    (await run.site_log()).some((e) => e.path === '/links/feed'));
  await wait_for('the first page to finish', async () => (await site.eval('document.readyState')) === 'complete');
  await run.tray_icon_point(); // the tray icon exists while hidden
  // A window that was never shown may have no X window yet: look for a
  // shown one.
  assert.deepEqual(await run.shown_windows_named('Mirelkin'), []);
});

step(h, 'the start-at-login switch writes the autostart entry, then removes it', async (run) => {
  assert.equal(fs.existsSync(entry()), false);
  // From the bottom: Keluar, Muat turun versi terkini, Mula bila komputer dibuka.
  await run.tray_menu_keys(['Up', 'Up', 'Up', 'Return']);
  const text = await wait_for('the autostart entry', () => fs.existsSync(entry()) && fs.readFileSync(entry(), 'utf8'));
  assert.match(text, /^\[Desktop Entry\]/m);
  const exec = /^Exec=(.*)$/m.exec(text);
  assert.ok(exec, `no Exec line in:\n${text}`);
  assert.deepEqual(parse_exec(exec[1]), [run.program_file, '--hidden']);
  assert.deepEqual(await run.shown_windows_named('Mirelkin'), []);
  await run.tray_menu_keys(['Up', 'Up', 'Up', 'Return']);
  await wait_for('the autostart entry to go', () => !fs.existsSync(entry()));
});

step(h, 'a second launch shows the window started hidden', async (run) => {
  const second = await run.second_launch(['--hidden']);
  assert.equal(second.code, 0, JSON.stringify(second));
  win = await run.main_window('Mirelkin');
  await wait_for('the window to be shown', () => run.window_viewable(win));
});

step(h, '"Keluar" ends the program with status 0 while the window is hidden', async (run) => {
  await run.close_window(win);
  await wait_for('the window to be hidden', async () => !(await run.window_viewable(win)));
  await run.tray_menu_keys(['Up', 'Return']);
  const exit = await run.program.wait_exit(15000);
  assert.ok(exit, 'the program did not end');
  assert.deepEqual([exit.code, exit.signal], [0, null]);
});
