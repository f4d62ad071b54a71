'use strict';
// The number the start-up script stores is on disk before the process ends,
// however it ends: "Keluar" or a signal, right after the number was stored.
// Each round is a race between the store and the end, so it runs several.
const assert = require('node:assert/strict');
const { wait_for } = require('../lib/harness');
const { use_run, step } = require('../lib/scenario');

const h = use_run({ name: 'exit', tray: 'sni' }, {
  setup: (run) => run.control('/__test/notify', { title: 'Mula', body: 'a' }),
});

const k_rounds = 4;

step(h, 'a number stored right before the end is the next run\'s number', { timeout: 240000 }, async (run) => {
  const seen = [];
  for (let round = 0; round < k_rounds; round++) {
    const { last } = await run.control('/__test/notify', { title: `Pusingan ${round}`, body: 'b' });
    const site = await run.site_view();
    // A new document polls 2.5 s after it starts and stores the new number.
    await run.reload(site);
    await wait_for(`the stored number ${last}`, async () =>
      (await site.eval("localStorage.getItem('mirel-desktop-last')")) === String(last), { interval_ms: 20 });
    const by_signal = round % 2 === 1;
    if (by_signal) process.kill(run.program.pid, 'SIGTERM');
    else await run.sni_menu_click('Keluar');
    const exit = await run.program.wait_exit(15000);
    assert.ok(exit, 'the program did not end');
    // A signal's end ends the process by that signal.
    assert.deepEqual([exit.code, exit.signal], by_signal ? [null, 'SIGTERM'] : [0, null]);
    const since = (await run.site_log()).length;
    await run.relaunch([]);
    const asked = await wait_for('the next run\'s first poll', async () =>
      (await run.site_log()).slice(since).find((e) => e.path === '/notifications/feed'));
    seen.push(asked.search);
    assert.equal(asked.search, `?after=${last}`, `round ${round} (${by_signal ? 'SIGTERM' : 'Keluar'})`);
  }
  assert.equal(seen.length, k_rounds);
});
