'use strict';
// Logging in: the start-at-login copy ("--hidden") starts before the panel's
// notification area. The window waits minimised in the taskbar; once a tray
// host comes, the icon goes there, the window leaves the taskbar, and from
// then on closing hides. When the tray host goes away again, a hidden window
// comes back to the taskbar, minimised.
const assert = require('node:assert/strict');
const { wait_for, sleep } = require('../lib/harness');
const { use_run, step } = require('../lib/scenario');

const h = use_run({ name: 'tray-later', tray: 'none', args: ['--hidden'] });
let win;

// The tray host goes away: the hidden window comes back minimised, and the
// user brings it up from the taskbar.
async function tray_goes_then_user_shows(run) {
  await run.stop_tray_host();
  await wait_for('the window to be minimised', async () => (await run.wm_state(win)) === 'Iconic');
  await run.x('xdotool', ['windowactivate', win]);
  await wait_for('the window to be shown', () => run.window_viewable(win));
}

// Hidden: neither shown nor minimised (unmapped, its WM_STATE withdrawn or gone).
async function hidden(run, id) {
  const state = await run.wm_state(id);
  return state !== 'Iconic' && state !== 'Normal' && !(await run.window_viewable(id));
}

step(h, 'with no notification area yet, --hidden starts the window minimised', async (run) => {
  win = await run.main_window('Mirelkin');
  await wait_for('the window to be minimised', async () => (await run.wm_state(win)) === 'Iconic');
});

step(h, 'a tray host 3 s later takes the icon, and the window leaves the taskbar', async (run) => {
  await sleep(3000);
  await run.start_tray_host();
  await run.tray_icon_point();
  await wait_for('the window to be hidden', () => hidden(run, win));
});

step(h, 'a left click on the icon shows the window', async (run) => {
  await run.click_tray(1);
  await wait_for('the window to be shown', () => run.window_viewable(win));
  assert.equal(await run.wm_state(win), 'Normal');
});

step(h, 'closing the window now hides it', async (run) => {
  await run.close_window(win);
  await wait_for('the window to be hidden', () => hidden(run, win));
  // The fence: the icon still brings it back. (Apart from the last click by
  // more than the double-click time, which would make the two one double
  // click, and that shows nothing.)
  await sleep(600);
  await run.click_tray(1);
  await wait_for('the window to be shown again', () => run.window_viewable(win));
  await run.close_window(win);
  await wait_for('the window to be hidden again', () => hidden(run, win));
});

step(h, 'when the tray host goes away, the hidden window comes back minimised, and closing minimises', async (run) => {
  await tray_goes_then_user_shows(run);
  await run.close_window(win);
  await wait_for('the window to be minimised again', async () => (await run.wm_state(win)) === 'Iconic');
  assert.ok(run.program.running());
});

step(h, 'when the tray host comes back, the window minimised by the close leaves the taskbar', async (run) => {
  await run.start_tray_host();
  await run.tray_icon_point();
  await wait_for('the window to be hidden', () => hidden(run, win));
});

step(h, 'a window the user brought back and minimised again stays in the taskbar when a tray host comes', async (run) => {
  await tray_goes_then_user_shows(run);
  await run.x('xdotool', ['windowminimize', win]);
  await wait_for('the window to be minimised by the user', async () => (await run.wm_state(win)) === 'Iconic');
  await run.start_tray_host();
  await run.tray_icon_point();
  // The fence: the program's main thread has handled the tray's arrival
  // before it opens the icon's menu.
  await run.tray_menu_keys(['Escape']);
  assert.equal(await run.wm_state(win), 'Iconic');
});
