'use strict';
// Addresses of schemes that no view loads itself (an unknown scheme, ftp,
// file, mailto) in a link view and in another site's frame inside a site
// page, clicked by the user and navigated to by script without a user
// action: only what the views' rules allow reaches the system, and only
// through the program's own opener.
const assert = require('node:assert/strict');
const { wait_for } = require('../lib/harness');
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

// The fence of a case: `fence`, an address that must reach the opener, asked
// for (by `ask`) after everything the case refuses. Waits until its call and
// the `n` wanted calls before it have come, so that whatever was asked
// before it has been decided; gives the calls since `from` but the fence's.
async function fenced(run, from, n, fence, ask) {
  await ask();
  await wait_for(`the fence ${fence} and ${n} opener calls before it`, () => {
    const calls = run.opener_calls().slice(from);
    return calls.some((c) => c[0] === fence) && calls.length >= n + 1;
  }, { timeout_ms: 15000 });
  return opened_since(run, from).filter((c) => c.args[0] !== fence);
}

// Keeps, in the page's own document, the id of each element a click reaches
// ("-" for one without): an expression that starts keeping them, one that
// forgets those kept, one that gives them.
const k_count_clicks = `document.documentElement.dataset.clicks = '';
  document.addEventListener('click', (e) => { document.documentElement.dataset.clicks += (e.target.id || '-') + ' '; },
                            true); true`;
const k_forget_clicks = "document.documentElement.dataset.clicks = ''; true";
const k_clicks = "document.documentElement.dataset.clicks.trim().split(' ')";

// Evaluates `expression` in a frame of a page, the first one or the first
// whose address passes `pick` (in a world of its own, which shares the
// frame's document); null while there is no such frame.
async function eval_in_frame(cdp, expression, pick = () => true) {
  const { frameTree } = await cdp.send('Page.getFrameTree');
  const found = (frameTree.childFrames || []).find((c) => pick(c.frame.url));
  if (!found) return null;
  const { frame } = found;
  const { executionContextId } = await cdp.send('Page.createIsolatedWorld', { frameId: frame.id, worldName: 'e2e' });
  const r = await cdp.send('Runtime.evaluate', { expression, contextId: executionContextId, returnByValue: true });
  if (r.exceptionDetails) throw new Error(`the frame threw: ${r.exceptionDetails.text}`);
  return r.result.value;
}

// A link to `address` added at the foot of the schemes page's links (40 px
// below the last), for a click that must reach the opener after the others.
const k_fence_link = (address) => `{ const a = document.createElement('a'); a.id = 'fence';
  a.href = ${JSON.stringify(address)}; a.textContent = 'pagar';
  a.style.cssText = 'position:absolute;left:10px;top:170px;height:25px;width:300px;display:block';
  document.body.append(a); } true`;

step(h, 'a site page\'s script navigation to mailto without a user action reaches the site\'s rule', async (run) => {
  const site = await run.site_view();
  const from = run.opener_calls().length;
  // From a timer of a page nobody has touched: no user action at all.
  const fence = 'mailto:pagar@sentuhan.example';
  const seen = await fenced(run, from, 1, fence, () => site.eval(`
    setTimeout(() => { location.href = 'mailto:tanpa@sentuhan.example'; }, 0);
    setTimeout(() => { location.href = 'x-test-scheme:2'; }, 300);
    setTimeout(() => { location.href = ${JSON.stringify(fence)}; }, 600); true`, { gesture: false }));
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
  await view.eval(k_count_clicks);
  for (let i = 0; i < targets.length; i++) await user_click(run, view, `#s${i}`);
  assert.deepEqual(await view.eval(k_clicks), targets.map((t, i) => `s${i}`), 'every click reached its link');
  for (const t of targets) await view.eval(`location.href = ${JSON.stringify(t)}; true`, { gesture: false });
  // The user's click on a mail link, after the script's navigations.
  const fence = 'mailto:pagar@pautan.example';
  await view.eval(k_fence_link(fence));
  const seen = await fenced(run, from, 1, fence, () => user_click(run, view, '#fence'));
  // The user's click on the mail link opens it; the script's navigation to
  // it, with no action of the user's, does not.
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
  await wait_for('the frame\'s page loaded', async () =>
    JSON.stringify(await eval_in_frame(site, '[location.href, document.readyState]')) ===
      JSON.stringify([frame_src, 'complete']));
  const from = run.opener_calls().length;
  await eval_in_frame(site, k_count_clicks);
  // A frame just loaded may not take input yet: click beside its links
  // until a click reaches its document.
  await wait_for('the frame to take a click', async () => {
    await user_click_at(run, site, 370, 100);
    return (await eval_in_frame(site, k_clicks)).includes('-');
  }, { interval_ms: 50 });
  await eval_in_frame(site, k_forget_clicks);
  // The frame's links sit one a row, 40 px apart, from (10, 10).
  for (let i = 0; i < targets.length; i++) await user_click_at(run, site, 60, 25 + 40 * i);
  assert.deepEqual(await eval_in_frame(site, k_clicks), targets.map((t, i) => `s${i}`), 'every click reached its link');
  // The last link is the one the rule lets through: once it has reached the
  // opener, the clicks before it have been decided.
  await wait_for('the clicked mailto link', () => run.opener_calls().length - from >= 1);
  // A frame of its own for each address, navigated by its page's script as
  // it is read (no user action); the next one is made once that script has
  // run, so that no navigation of one frame cuts short another's.
  const frame_with = async (go) => {
    const src = `${frame_src}?go=${encodeURIComponent(go)}`;
    await site.eval(`{ const f = document.createElement('iframe'); f.src = ${JSON.stringify(src)};
      document.body.append(f); } true`, { gesture: false });
    await wait_for(`the frame's page with ?go=${go} read`, async () =>
      ['interactive', 'complete'].includes(await eval_in_frame(site, 'document.readyState', (u) => u === src)));
  };
  for (const t of targets) await frame_with(t);
  // The user's click on a mail link in the first frame, after the script's
  // navigations.
  const fence = 'mailto:pagar@bingkai.example';
  await eval_in_frame(site, k_fence_link(fence), (u) => u === frame_src);
  const seen = await fenced(run, from, 1, fence, () => user_click_at(run, site, 60, 182));
  // The user's click on the mail link opens it; the script's navigation to
  // it, with no action of the user's, does not.
  assert.deepEqual(seen, [{ args: [mail], by_program: true }]);
  assert.equal(await site.eval('location.pathname'), '/framed');
});
