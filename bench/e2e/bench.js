#!/usr/bin/env node
'use strict';
// Benchmarks of the real program under Xvfb against the local site. They
// print figures and assert nothing.
//
//   cold starts of the program, of the floor (bench/floor: the same address
//   in one bare web view) and of the system's browser in an app window on the
//   same address, taking turns, each with a fresh profile: spawn to the site
//   page's load end and to the site's receipt of the /app request, and the
//   PSS of the whole process tree 3 s after the load (bench/e2e/pss.js), with
//   the breakdown of the median start of each;
//   set_links with 60 links, from the page's invocation to the rail's
//   buttons drawn; memory added per open link view; the bridge round trip of
//   set_unread.
//
// Usage: node bench/e2e/bench.js [--starts N] [--skip-browser] [--warm] [--lean] [--gl] [--starts-only]
//   --warm also starts each kind again on the profile it just made; --lean
//   adds a browser with extensions and background features off; --gl runs
//   the program and the floor with GL through Mesa's software rasteriser (the
//   only GL of this display), to see what it would cost.
// Environment: MIRELKIN_PROGRAM (default build/src/mirelkin), MIRELKIN_FLOOR
// (default build/bench/floor/mirelkin_floor).
const path = require('node:path');
const fs = require('node:fs');
const { wait_for, sleep } = require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', 'harness'));
const { list_targets } = require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', 'cdp'));
const { BenchRun } = require('./bench_run');
const { pss_breakdown, format_breakdown, k_classes } = require('./pss');

const { opt, median, pct, mib, fmt, k_load_end } = require('./figures');

const argv = process.argv.slice(2);
const k_starts = Number(opt('--starts', 5));
const k_skip_browser = argv.includes('--skip-browser');
// For checking the bench itself while no program is built.
const k_browser_only = argv.includes('--browser-only');
const k_warm = argv.includes('--warm');
const k_lean = argv.includes('--lean');
const k_starts_only = argv.includes('--starts-only');
const k_gl = argv.includes('--gl');
// The bench's own display (Xvfb) has no direct rendering path, so the
// program draws in software there by its own choice; the floor is drawn the
// same way, or both with GL under --gl (what the software GL would cost).
const k_software_env = { QT_XCB_GL_INTEGRATION: 'none', QT_QUICK_BACKEND: 'software' };
const k_gl_env = { QT_XCB_GL_INTEGRATION: 'xcb_glx' };
const k_settle_ms = 3000;


const k_launcher = { program: 'mirelkin', floor: 'floor', browser: 'chromium', browser_lean: 'chromium' };
const k_label = { program: 'program', floor: 'floor (one web view)', browser: 'browser --app',
                  browser_lean: 'lean browser --app' };

// A cold start has a new profile; a warm one reuses the last start's home
// (with a new runtime folder, so no lock of the ended copy is left).
async function one_start(run, kind, i, warm) {
  if (warm) {
    run.runtime_dir = `${run.root_profile}/runtime-warm`;
    fs.mkdirSync(run.runtime_dir, { mode: 0o700, recursive: true });
    run.env.XDG_RUNTIME_DIR = run.runtime_dir;
    await run.claim_devtools_port();
  } else {
    await run.fresh_user(`${kind}-${i}`);
  }
  run.opts.launcher = k_launcher[kind];
  run.opts.extra_env = k_gl ? k_gl_env : kind === 'floor' ? k_software_env : {};
  // The lean variant also turns off extensions, default apps and a few
  // background features: a stricter baseline than the plain app window.
  run.opts.browser_flags = kind === 'browser_lean'
    ? ['--disable-extensions', '--disable-default-apps',
       '--disable-features=MediaRouter,OptimizationHints,Translate,DialMediaRouteProvider'] : [];
  // Only the site's requests from this start on.
  const since = (await run.control('/__test/log?since=1000000000')).next;
  await run.start_program();
  const t0 = run.started_at; // taken just before the spawn
  const site = await run.site_view();
  const end = await wait_for('the first load to finish', () => site.eval(k_load_end), { timeout_ms: 30000, interval_ms: 20 });
  const app = (await run.control(`/__test/log?since=${since}`)).log.find((e) => e.path === '/app');
  await sleep(k_settle_ms);
  // The browser's crash handler leaves the tree; it names the profile folder.
  const pss = pss_breakdown(run.program.pid, { also: run.root_profile });
  await run.stop_program();
  return { ms: end - t0, app_ms: app ? app.t - t0 : NaN, pss };
}

// The start whose PSS is the median (the lower one of an even count).
function median_start(xs) {
  const s = [...xs].sort((a, b) => a.pss.kb - b.pss.kb);
  return s[(s.length - 1) >> 1];
}

async function starts(run) {
  const kinds = k_browser_only ? ['browser'] : k_skip_browser ? ['program', 'floor'] : ['program', 'floor', 'browser'];
  if (k_lean && !k_skip_browser) kinds.push('browser_lean');
  const out = {};
  for (const kind of kinds) { out[kind] = []; out[`${kind}_warm`] = []; }
  for (let i = 0; i < k_starts; i++) {
    for (const kind of kinds) {
      for (const warm of k_warm ? [false, true] : [false]) {
        try {
          out[warm ? `${kind}_warm` : kind].push(await one_start(run, kind, i, warm));
        } catch (e) {
          console.log(`  ${kind} ${warm ? 'warm' : 'cold'} start ${i + 1} failed: ${e.message.split('\n')[0]}`);
          await run.stop_program().catch(() => {});
        }
      }
    }
  }
  const ms = (xs) => median(xs.map((x) => x.ms));
  const app_ms = (xs) => median(xs.map((x) => x.app_ms));
  const pss = (xs) => median(xs.map((x) => x.pss.kb));
  const tree = (xs) => median(xs.map((x) => x.pss.tree_kb ?? NaN));
  const rows = [];
  for (const kind of kinds) {
    rows.push([`${k_label[kind]}, cold`, out[kind]]);
    if (k_warm) rows.push([`${k_label[kind]}, warm`, out[`${kind}_warm`]]);
  }
  console.log(`starts (${k_starts} of each, taking turns; cold = new profile${k_warm ? ', warm = the same profile again' : ''}):` +
              ` spawn to the page's load end and to the site's receipt of /app, PSS of all processes ${k_settle_ms / 1000} s` +
              ' after the load (tree-local: shared pages split among the tree\'s own processes only)');
  console.log(`  ${''.padEnd(30)}${'load ms'.padStart(9)}${'/app ms'.padStart(9)}${'PSS MiB'.padStart(9)}` +
              `${'tree MiB'.padStart(10)}  processes   (medians; load ms of each start)`);
  for (const [name, xs] of rows) {
    if (!xs.length) { console.log(`  ${name.padEnd(30)} no successful start`); continue; }
    console.log(`  ${name.padEnd(30)}${fmt(ms(xs), 0).padStart(9)}${fmt(app_ms(xs), 0).padStart(9)}` +
                `${mib(pss(xs)).padStart(9)}${mib(tree(xs)).padStart(10)}` +
                `  ${String(median(xs.map((x) => x.pss.processes.length))).padStart(9)}` +
                `   (${xs.map((x) => fmt(x.ms, 0)).join(' ')})`);
  }
  const ratio = (a, b, what) => {
    if (!a.length || !b.length) return;
    const r = (f) => fmt(f(a) / f(b), 2).padStart(9);
    console.log(`  ${what.padEnd(30)}${r(ms)}${r(app_ms)}${r(pss)}${r(tree).padStart(10)}`);
  };
  console.log(`  ratios of the medians`);
  const pairs = [['program', 'browser'], ['floor', 'browser'], ['program', 'floor']];
  if (k_lean) pairs.push(['program', 'browser_lean'], ['floor', 'browser_lean']);
  for (const [a, b] of pairs) {
    if (!out[a] || !out[b]) continue;
    ratio(out[a], out[b], `${a} / ${b}, cold`);
    if (k_warm) ratio(out[`${a}_warm`], out[`${b}_warm`], `${a} / ${b}, warm`);
  }
  if (out.program && out.browser && out.program.length && out.browser.length)
    console.log('  (targets for program / browser: start time <= 0.75, memory <= 0.70)');

  // Where the memory goes, for the median cold start of each kind.
  const med = kinds.filter((k) => out[k].length).map((k) => [k, median_start(out[k])]);
  for (const [kind, x] of med)
    console.log(format_breakdown(x.pss, `PSS of the median cold start of ${k_label[kind]}`));
  if (!med.length) return;
  const have_tree = med.every(([, x]) => x.pss.tree_kb !== null);
  const w = 9;
  const diff = med.length >= 2 && med[0][0] === 'program' && med[1][0] === 'floor';
  console.log(`by class, median cold starts (MiB; PSS${have_tree ? ' | tree-local' : ''})`);
  console.log(`  ${''.padEnd(8)}${med.map(([k]) => k.padStart(w)).join('')}${diff ? 'prog-floor'.padStart(11) : ''}` +
              (have_tree ? `   |${med.map(([k]) => k.padStart(w)).join('')}${diff ? 'prog-floor'.padStart(11) : ''}` : ''));
  for (const c of [...k_classes, 'total']) {
    const v = (x, t) => (c === 'total' ? (t ? x.pss.tree_kb : x.pss.kb) : (t ? x.pss.tree_by_class[c] : x.pss.by_class[c]));
    const cols = (t) => med.map(([, x]) => mib(v(x, t)).padStart(w)).join('') +
      (diff ? mib(v(med[0][1], t) - v(med[1][1], t)).padStart(11) : '');
    console.log(`  ${c.padEnd(8)}${cols(false)}${have_tree ? `   |${cols(true)}` : ''}`);
  }
}

function links_of(tag, n) {
  return Array.from({ length: n }, (_, i) => ({ id: 1000 + i, name: `${tag} ${i}`, url: `https://pautan.test/lp/bench-${i}`,
                                                color: '#7c3aed', letter: tag[0], open_in: 'app' }));
}

async function with_program(run, fn) {
  await run.fresh_user(`steady-${Date.now()}`);
  run.opts.launcher = 'mirelkin';
  run.opts.extra_env = k_gl ? k_gl_env : {};
  await run.start_program();
  try {
    const site = await run.site_view();
    await wait_for('the first load', () => site.eval(k_load_end), { timeout_ms: 30000 });
    await fn(site, await run.rail_view());
  } finally {
    await run.stop_program();
  }
}

async function set_links_bench(run) {
  const rounds = 30;
  await with_program(run, async (site, rail) => {
    await sleep(1000); // the page's own set_links from the (empty) feed has run
    const times = [];
    for (let i = 0; i < rounds; i++) {
      const tag = i % 2 ? 'Beta' : 'Alfa';
      const links = links_of(tag, 60);
      // The rail notes when its 60th button of this list exists and a frame
      // with it has been drawn.
      await rail.eval(`window.__bench_drawn = 0; (() => {
        const want = ${JSON.stringify(`${tag} 59`)};
        const done = () => { const b = document.querySelectorAll('#links .rb');
          return b.length === 60 && b[59].title === want; };
        const mark = () => requestAnimationFrame(() => setTimeout(() => {
          window.__bench_drawn = performance.timeOrigin + performance.now(); }, 0));
        if (done()) { mark(); return; }
        const o = new MutationObserver(() => { if (done()) { o.disconnect(); mark(); } });
        o.observe(document.getElementById('links'), { childList: true, subtree: true, attributes: true });
      })()`);
      const t0 = await site.eval(`(() => { const t = performance.timeOrigin + performance.now();
        window.mirelkinBridge.invoke('set_links', { links: ${JSON.stringify(links)} }); return t; })()`);
      const t1 = await wait_for('the rail drawn', () => rail.eval('window.__bench_drawn'), { timeout_ms: 10000, interval_ms: 5 });
      times.push(t1 - t0);
    }
    console.log(`set_links with 60 links, invocation to rail drawn (${rounds} changes): median ${fmt(median(times), 2)} ms,` +
                ` min ${fmt(Math.min(...times), 2)} ms, max ${fmt(Math.max(...times), 2)} ms`);
  });
}

async function link_view_memory(run) {
  await with_program(run, async (site, rail) => {
    await site.eval(`window.mirelkinBridge.invoke('set_links', { links: ${JSON.stringify(links_of('Pautan', 10))} })`);
    await wait_for('ten link buttons', async () => (await rail.eval("document.querySelectorAll('#links .rb').length")) === 10);
    await sleep(k_settle_ms);
    const base = pss_breakdown(run.program.pid);
    const rows = [[0, base]];
    let opened = 0;
    for (const target of [1, 5, 10]) {
      for (; opened < target; opened++) {
        await rail.eval(`window.mirelkinBridge.invoke('open_link', { id: '${1000 + opened}' })`);
        const want = opened + 1;
        await wait_for(`${want} link views`, async () =>
          (await list_targets(run.devtools_port)).filter((t) => t.url.includes('/lp/bench-')).length === want,
        { timeout_ms: 20000 });
      }
      await sleep(k_settle_ms);
      rows.push([target, pss_breakdown(run.program.pid)]);
    }
    console.log('memory with open link views (summed PSS of all processes; tree-local PSS)');
    const tree = (p) => (p.tree_kb === null ? 'n/a' : mib(p.tree_kb));
    const tree_added = (p, n) => (p.tree_kb === null ? 'n/a' : mib((p.tree_kb - base.tree_kb) / n));
    for (const [n, p] of rows) {
      const added = n ? ` (+${mib((p.kb - base.kb) / n)} MiB per view; tree-local +${tree_added(p, n)} MiB)` : '';
      console.log(`  ${String(n).padStart(2)} views: ${mib(p.kb).padStart(7)} MiB (tree-local ${tree(p)} MiB),` +
                  ` ${p.processes.length} processes${added}`);
    }
  });
}

async function set_unread_bench(run) {
  const calls = 1000;
  await with_program(run, async (site) => {
    const r = await site.eval(`(async () => {
      const t = [];
      for (let i = 0; i < ${calls}; i++) {
        const a = performance.now();
        await window.mirelkinBridge.invoke('set_unread', { n: i % 7 });
        t.push(performance.now() - a);
      }
      return t; })()`, { timeout_ms: 120000 });
    console.log(`set_unread bridge round trip (${calls} calls): median ${fmt(median(r), 3)} ms, p99 ${fmt(pct(r, 99), 3)} ms`);
  });
}

(async () => {
  const run = new BenchRun({ name: 'bench', tray: 'xembed', launch: false, extra_env: k_gl ? k_gl_env : {} });
  console.log(k_gl ? '(the program and the floor draw with GL: QT_XCB_GL_INTEGRATION=xcb_glx)'
                   : '(the program draws as it chooses on this display: in software; the floor likewise)');
  try {
    await run.start();
    const all = [['starts', starts], ['set_links', set_links_bench], ['link views', link_view_memory],
                 ['set_unread', set_unread_bench]];
    for (const [name, fn] of k_browser_only || k_starts_only ? all.slice(0, 1) : all) {
      try {
        await fn(run);
      } catch (e) {
        console.log(`${name}: could not be measured: ${e.message.split('\n').slice(0, 3).join(' / ')}`);
        await run.stop_program().catch(() => {});
      }
    }
  } finally {
    await run.stop();
  }
})().catch((e) => {
  console.error(e.stack || String(e));
  process.exitCode = 1;
});
