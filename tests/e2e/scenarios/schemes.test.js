'use strict';
// Addresses of schemes that no view loads itself (an unknown scheme, ftp,
// file, mailto) in a link view and in another site's frame inside a site
// page, clicked by the user and navigated to by script without a user
// action: only what the views' rules allow reaches the system, and only
// through the program's own opener.
const assert = require('node:assert/strict');
const { wait_for, sleep } = require('../lib/harness');
const { use_run, step } = require('../lib/scenario');
const { user_click, user_click_at } = require('../lib/user_input');

const h = use_run({ name: 'schemes', tray: 'xembed' });
const targets = require('../../site/pages').k_scheme_targets;
const mail = 'mailto:a@b.example';

// The opener calls since `from`, each with the process that made it.
function opened_since(run, from) {
  const calls = run.opener_calls().slice(from);
  const parents = run.opener_parents().slice(from);
  return calls.map((c, i) => ({ args: c, by_program: parents[i] === run.program.pid }));
}

// Waits until `n` opener calls have come after `from`, then a little longer,
// so that a call that should not come has had its chance to.
async function settle(run, from, n) {
  if (n) await wait_for(`${n} opener calls`, () => run.opener_calls().length - from >= n, { timeout_ms: 10000 });
  await sleep(1500);
  return opened_since(run, from);
}

step(h, 'a site page\'s script navigation to mailto without a user action reaches the site\'s rule', async (run) => {
  const site = await run.site_view();
  const from = run.opener_calls().length;
  // From a timer of a page nobody has touched: no user action at all.
  await site.eval(`setTimeout(() => { location.href = 'mailto:tanpa@sentuhan.example'; }, 0);
    setTimeout(() => { location.href = 'x-test-scheme:2'; }, 300); true`, { gesture: false });
  const seen = await settle(run, from, 1);
  assert.deepEqual(seen, [{ args: ['mailto:tanpa@sentuhan.example'], by_program: true }]);
  assert.equal(await site.eval('location.pathname'), '/app');
});

step(h, 'a link view: clicks and script navigations open mailto only, through the program', async (run) => {
  const site = await run.site_view();
  const link = { id: 5, name: 'Skema', url: 'https://pautan.test/schemes', color: '#123456', letter: 'S',
                 open_in: 'app' };
  assert.equal(await site.eval(`window.mirelkinBridge.invoke('set_links', { links: [${JSON.stringify(link)}] })
    .then(() => 'ok')`), 'ok');
  const rail = await run.rail_view();
  await rail.eval("window.mirelkinBridge.invoke('open_link', { id: '5' }).then(() => 'ok')");
  const view = await run.link_view('pautan.test/schemes');
  // The target shows the address while the view may still hold its first
  // empty document: wait for the page itself.
  await wait_for('the schemes page', async () => {
    const [href, state] = await view.eval('[location.href, document.readyState]');
    return href === 'https://pautan.test/schemes' && state === 'complete';
  });
  const from = run.opener_calls().length;
  for (let i = 0; i < targets.length; i++) await user_click(run, view, `#s${i}`);
  for (const t of targets) await view.eval(`location.href = ${JSON.stringify(t)}; true`, { gesture: false });
  // The user's click on the mail link opens it; the script's navigation to
  // it, with no action of the user's, does not.
  const seen = await settle(run, from, 1);
  assert.deepEqual(seen, [{ args: [mail], by_program: true }]);
  assert.equal(await view.eval('location.href'), 'https://pautan.test/schemes');
});

step(h, 'another site\'s frame in a site page: the site\'s rule, for clicks and script navigations', async (run) => {
  const site = await run.site_view();
  const frame_src = 'https://pautan.test/schemes';
  const since = (await run.site_log()).length;
  await run.navigate(site, `${run.site_origin}/framed?src=${encodeURIComponent(frame_src)}`);
  await wait_for('the frame\'s page', async () =>
    (await run.site_log()).slice(since).some((e) => e.host === 'pautan.test' && e.path === '/schemes'));
  await sleep(500);
  const from = run.opener_calls().length;
  // The frame's links sit one a row, 40 px apart, from (10, 10).
  for (let i = 0; i < targets.length; i++) await user_click_at(run, site, 60, 25 + 40 * i);
  await sleep(500);
  // Each load of the frame with ?go= navigates it by script, no user action.
  for (const t of targets) {
    await site.eval(`document.getElementById('frame').src = ${JSON.stringify(`${frame_src}?go=${encodeURIComponent(t)}`)}; true`,
                    { gesture: false });
    await sleep(400);
  }
  // The user's click on the mail link opens it; the script's navigation to
  // it, with no action of the user's, does not.
  const seen = await settle(run, from, 1);
  assert.deepEqual(seen, [{ args: [mail], by_program: true }]);
  assert.equal(await site.eval('location.pathname'), '/framed');
});
