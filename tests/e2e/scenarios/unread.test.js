'use strict';
// The unread count in the real program: a poll that finds the count the
// user already sees wakes neither the rail's page nor the tray, and every
// other count reaches both. The tray runs over the status-notifier protocol
// so that its tooltip can be read back.
const assert = require('node:assert/strict');
const { wait_for } = require('../lib/harness');
const { use_run, step } = require('../lib/scenario');

const h = use_run({ name: 'unread', tray: 'sni' }, {
  setup: (run) => run.control('/__test/notify', { items: [], unread: 3 }),
});

// The counts that reached the rail's setBadge from here on.
const k_watch_badges = `(() => { window.__badges = []; const shown = window.setBadge;
  window.setBadge = function (id, n) { window.__badges.push([id, n]); return shown(id, n); }; return true; })()`;

const invoke = (site, n) => site.eval(`window.mirelkinBridge.invoke('set_unread', { n: ${n} }).then(() => 'ok')`);
const site_badge = async (run) => (await run.rail_buttons()).find((b) => b.id === 'mirel');

step(h, 'the same count again reaches neither the rail nor the tray; the next one reaches both', async (run) => {
  // The start-up script's first poll has shown the site's count.
  await wait_for('the site badge 3', async () => (await site_badge(run) || {}).badge === '3');
  await wait_for('the tooltip "Mirelkin (3)"', async () => (await run.sni_tooltip()).title === 'Mirelkin (3)');
  const rail = await run.rail_view();
  const site = await run.site_view();
  assert.equal(await rail.eval(k_watch_badges), true);
  const rows = [
    // [counts sent in turn, what reaches the rail, the tooltip then]
    [[3, 3, 4], [4], 'Mirelkin (4)'],
    [[4, 0], [4, 0], 'Mirelkin'],
    [[0, 0, 0, 7], [4, 0, 7], 'Mirelkin (7)'],
  ];
  for (const [counts, reached, tooltip] of rows) {
    for (const n of counts) assert.equal(await invoke(site, n), 'ok');
    // The last count of each row is new: once it is in the rail, every
    // call before it has been handled too (the page's calls are answered
    // in order, each after its body ran).
    const last = counts.at(-1);
    await wait_for(`the count ${last} in the rail`, async () =>
      (await rail.eval('window.__badges')).some(([id, n]) => id === 'mirel' && n === last));
    assert.deepEqual((await rail.eval('window.__badges')).map(([, n]) => n), reached, `after ${counts}`);
    await wait_for(`the tooltip "${tooltip}"`, async () => (await run.sni_tooltip()).title === tooltip);
  }
  assert.equal((await site_badge(run)).badge_shown, true);
});

step(h, 'a site page loaded again sends its count once, and a repeat of it goes nowhere', async (run) => {
  await run.reload(await run.site_view());
  const site = await run.site_view();
  // The page's own first poll (the site's count is 3) comes 2.5 s after
  // its load; it changes the count, so it reaches the rail.
  const rail = await run.rail_view();
  await wait_for('the first poll of the new page', async () =>
    (await rail.eval('window.__badges')).some(([, n]) => n === 3), { timeout_ms: 20000 });
  await wait_for('the tooltip "Mirelkin (3)"', async () => (await run.sni_tooltip()).title === 'Mirelkin (3)');
  assert.equal(await invoke(site, 3), 'ok');
  assert.equal(await invoke(site, 5), 'ok');
  await wait_for('the count 5 in the rail', async () =>
    (await rail.eval('window.__badges')).some(([, n]) => n === 5));
  assert.deepEqual((await rail.eval('window.__badges')).map(([, n]) => n), [4, 0, 7, 3, 5]);
  assert.equal((await site_badge(run)).badge, '5');
});
