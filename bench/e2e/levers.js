#!/usr/bin/env node
'use strict';
// What each lever does to a cold start, against the same baseline in the same
// run: for each round the baseline starts once and every lever once, in an
// order that turns from round to round, each with a fresh profile. Printed:
// medians of spawn to the site page's load end, spawn to the site's receipt of
// /app, and the tree-local PSS 3 s after the load, and the median of the
// paired differences to the baseline of the same round. Nothing is asserted.
//
// Usage: node bench/e2e/levers.js [--rounds N] [--only NAME,NAME]
// Environment: MIRELKIN_PROGRAM (the baseline), MIRELKIN_PROGRAM_BEFORE (an
// older build to compare with, optional).
const path = require('node:path');
const { wait_for, sleep } = require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', 'harness'));
const { BenchRun } = require('./bench_run');
const { pss_breakdown } = require('./pss');

const { opt, median, fmt, k_load_end } = require('./figures');

const k_rounds = Number(opt('--rounds', 5));
const k_only = opt('--only', '').split(',').filter(Boolean);
const k_settle_ms = 3000;

// Engine switches that cost no isolation between sites, and the program's
// own choices undone. (Single-process mode, one renderer for every site or
// site isolation off are not levers: they give up the isolation.)
const k_levers = [
  { name: 'GL through Qt\'s GLX integration', env: { QT_XCB_GL_INTEGRATION: 'xcb_glx' } },
  { name: 'no spare renderer', flags: '--disable-features=SpareRendererForSitePerProcess' },
  { name: 'GPU off', flags: '--disable-gpu' },
  { name: 'disk cache 1 MiB', flags: '--disk-cache-size=1048576' },
  { name: 'low-end device mode', flags: '--enable-low-end-device-mode' },
  { name: 'V8 lite mode', flags: '--js-flags=--lite-mode' },
  { name: 'renderer heap capped (V8 64 MiB)', flags: '--js-flags=--max-old-space-size=64' },
];
if (process.env.MIRELKIN_PROGRAM_BEFORE) {
  k_levers.unshift({ name: 'the build before (MIRELKIN_PROGRAM_BEFORE)', program: process.env.MIRELKIN_PROGRAM_BEFORE });
}

const sign = (x, d = 0) => (Number.isFinite(x) ? `${x >= 0 ? '+' : ''}${x.toFixed(d)}` : 'n/a');


async function one_start(run, lever, tag) {
  await run.fresh_user(tag);
  run.opts.launcher = 'mirelkin';
  run.opts.program = lever.program || process.env.MIRELKIN_PROGRAM;
  const flags = `${run.engine_flags()} ${lever.flags || ''}`.trim();
  run.opts.extra_env = { ...(lever.env || {}), QTWEBENGINE_CHROMIUM_FLAGS: flags };
  const since = (await run.control('/__test/log?since=1000000000')).next;
  await run.start_program();
  const t0 = run.started_at;
  const site = await run.site_view();
  const end = await wait_for('the first load', () => site.eval(k_load_end), { timeout_ms: 30000, interval_ms: 20 });
  const app = (await run.control(`/__test/log?since=${since}`)).log.find((e) => e.path === '/app');
  await sleep(k_settle_ms);
  const pss = pss_breakdown(run.program.pid, {});
  await run.stop_program();
  return { ms: end - t0, app_ms: app ? app.t - t0 : NaN, kb: pss.tree_kb ?? pss.kb };
}

(async () => {
  const run = new BenchRun({ name: 'levers', tray: 'xembed', launch: false });
  const levers = [{ name: 'baseline' }, ...k_levers.filter((l) => !k_only.length || k_only.includes(l.name))];
  const out = levers.map(() => []);
  try {
    await run.start();
    for (let r = 0; r < k_rounds; r++) {
      // Turn the order so no lever always follows the same one.
      const order = levers.map((_, i) => (i + r) % levers.length);
      for (const i of order) {
        try {
          out[i][r] = await one_start(run, levers[i], `l${i}-r${r}`);
        } catch (e) {
          console.log(`  ${levers[i].name}, round ${r + 1} failed: ${e.message.split('\n')[0]}`);
          await run.stop_program().catch(() => {});
        }
      }
    }
  } finally {
    await run.stop();
  }
  console.log(`levers (${k_rounds} rounds of cold starts, each lever beside the baseline of its round):`);
  console.log(`  ${'lever'.padEnd(44)}${'load ms'.padStart(8)}${'/app ms'.padStart(8)}${'PSS MiB'.padStart(9)}` +
              `${'Δ load'.padStart(8)}${'Δ /app'.padStart(8)}${'Δ MiB'.padStart(8)}`);
  const base = out[0];
  levers.forEach((lever, i) => {
    const xs = out[i].filter(Boolean);
    const paired = (f) => median(out[i].map((x, r) => (x && base[r] ? f(x) - f(base[r]) : NaN)));
    const d = i === 0 ? ['', '', ''] : [sign(paired((x) => x.ms)), sign(paired((x) => x.app_ms)),
                                        sign(paired((x) => x.kb / 1024), 1)];
    console.log(`  ${lever.name.padEnd(44)}${fmt(median(xs.map((x) => x.ms)), 0).padStart(8)}` +
                `${fmt(median(xs.map((x) => x.app_ms)), 0).padStart(8)}` +
                `${fmt(median(xs.map((x) => x.kb / 1024)), 1).padStart(9)}` +
                `${d[0].padStart(8)}${d[1].padStart(8)}${d[2].padStart(8)}`);
  });
})().catch((e) => {
  console.error(e.stack || String(e));
  process.exitCode = 1;
});
