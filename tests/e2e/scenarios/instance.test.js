'use strict';
// Several starts of the program for one user: what outlives a run, a copy
// that was killed, the exact "--hidden" switch, and a scaled screen.
const assert = require('node:assert/strict');
const { describe } = require('node:test');
const fs = require('node:fs');
const path = require('node:path');
const { wait_for, parse_exec } = require('../lib/harness');
const { use_run, step } = require('../lib/scenario');

describe('one user, several runs', () => {
  const h = use_run({ name: 'instance', tray: 'sni' }, {
    setup: (run) => run.control('/__test/notify', { items: [{ title: 'Lama', body: 'a' }, { title: 'Lama 2', body: 'b' }],
                                                    unread: 1 }),
  });

  step(h, 'the first run stores the last notification number, then "Keluar" ends it with 0', async (run) => {
    const site = await run.site_view();
    await wait_for('the stored number', async () =>
      (await site.eval("localStorage.getItem('mirel-desktop-last')")) === '2');
    await run.sni_menu_click('Keluar');
    const exit = await run.program.wait_exit(15000);
    assert.ok(exit, 'the program did not end');
    assert.deepEqual([exit.code, exit.signal], [0, null]);
  });

  step(h, 'the next run keeps the number and shows only what is newer', async (run) => {
    await run.control('/__test/notify', { title: 'Baru', body: 'selepas mula semula' });
    await run.relaunch([]);
    await wait_for('a notification', () => run.notifications().length > 0);
    assert.deepEqual(run.notifications().map((n) => n.summary), ['Baru']);
    assert.ok((await run.site_log()).some((e) => e.path === '/notifications/feed' && e.search === '?after=2'));
  });

  step(h, 'after the running copy was killed, a new start runs instead of handing over', async (run) => {
    process.kill(-run.program.pid, 'SIGKILL');
    await run.program.wait_exit(10000);
    await run.relaunch([]);
    assert.ok(run.program.running(), `the new start ended: ${JSON.stringify(run.program.exit)}`);
    const win = await run.main_window('Mirelkin');
    await wait_for('its window shown', () => run.window_viewable(win));
    const second = await run.second_launch([]);
    assert.equal(second.code, 0, 'a later launch must hand over to the new copy');
    assert.ok(run.program.running());
  });

  step(h, 'only the exact item "--hidden" hides the window', async (run) => {
    await run.sni_menu_click('Keluar');
    await run.program.wait_exit(15000);
    await run.relaunch(['--HIDDEN', '--hidden=1', '-hidden', '/hidden', 'hidden']);
    const win = await run.main_window('Mirelkin');
    await wait_for('the window shown', () => run.window_viewable(win));
    await run.sni_menu_click('Keluar');
    await run.program.wait_exit(15000);
    await run.relaunch(['lain', '--hidden', 'lagi']);
    const site = await run.site_view();
    await wait_for('the start-up script to run', async () =>
      (await site.eval("localStorage.getItem('mirel-desktop-last')")) !== null);
    assert.deepEqual(await run.shown_windows_named('Mirelkin'), []);
    await run.sni_activate();
    const w2 = await run.main_window('Mirelkin');
    await wait_for('the tray item to show the window', () => run.window_viewable(w2));
  });
});

describe('a screen scaled by 1.5', () => {
  const h = use_run({ name: 'scaled', tray: 'sni', screen: '2560x1600', extra_env: { QT_SCALE_FACTOR: '1.5' } });

  step(h, 'the window is 1280 x 820 logical pixels and the rail 64 of them', async (run) => {
    const win = await run.main_window('Mirelkin');
    await wait_for('the window shown', () => run.window_viewable(win));
    const st = await run.window_state(win);
    assert.deepEqual([st.width, st.height], [1920, 1230]);
    const site = await run.site_view();
    const rail = await run.rail_view();
    assert.equal(await site.eval('devicePixelRatio'), 1.5);
    await wait_for('the site view 1280 wide', async () => (await site.eval('innerWidth')) === 1280);
    await run.control('/__test/links', { links: [{ id: 1, name: 'Satu', url: 'https://pautan.test/lp/satu',
                                                   color: '#123456', letter: 'S', open_in: 'app' }] });
    await run.reload(site);
    await wait_for('the rail 64 wide', async () => (await rail.eval('innerWidth')) === 64);
    await wait_for('the site view 1216 wide', async () => (await site.eval('innerWidth')) === 1216);
    assert.equal(await site.eval('innerHeight'), 820);
  });
});

describe('a program in a folder whose name has a space', () => {
  const h = use_run({ name: 'spaced', tray: 'sni' }, {
    setup: (run) => {
      const dir = path.join(run.root, 'Mirel Kin');
      fs.mkdirSync(dir);
      run.opts.program = path.join(dir, 'mirelkin');
      fs.copyFileSync(process.env.MIRELKIN_PROGRAM || path.join(__dirname, '..', '..', '..', 'build', 'src', 'mirelkin'),
                      run.opts.program);
      fs.chmodSync(run.opts.program, 0o755);
    },
  });

  step(h, 'the start-at-login entry starts exactly that program with --hidden', async (run) => {
    const entry = path.join(run.home, '.config', 'autostart', 'Mirelkin.desktop');
    await run.sni_menu_click('Mula bila komputer dibuka');
    const text = await wait_for('the entry', () => fs.existsSync(entry) && fs.readFileSync(entry, 'utf8'));
    const exec = /^Exec=(.*)$/m.exec(text);
    assert.ok(exec, text);
    assert.deepEqual(parse_exec(exec[1]), [run.opts.program, '--hidden']);
  });
});
