#!/usr/bin/env node
'use strict';
// Benchmarks of the real program under Xvfb against the local site. They
// print figures and assert nothing. Each kind of start compared takes its
// turn within every round, so that the machine's load falls on all alike;
// every figure is a median with its spread [min-max] over the rounds.
//
//   starts: cold starts of the program, of the floor (bench/floor: the same
//   address in one bare web view) and of the system's browser in an app
//   window on the same address, each with a fresh profile: spawn to the site
//   page's load end and to the site's receipt of the /app request, and the
//   PSS of the whole process tree 3 s after the load (bench/e2e/pss.js), with
//   the breakdown of the median start of each;
//   second launch: a launch while a copy runs, its window put away: spawn to
//   the later process's end, and for the program to its window shown again
//   (the site page visible), against the browser's second launch (which
//   opens another app window);
//   idle: the CPU time and context switches a minute of the whole process
//   tree (bench/e2e/idle.js) of the program, the floor and the browser,
//   shown, for the first 10 s after being put away (the program closed to
//   the tray, the others minimised), and put away;
//   link-view cycles: the program's memory after N link views opened and
//   closed again;
//   set_links with 60 links, from the page's invocation to the rail's
//   buttons drawn; memory added per open link view; the bridge round trip of
//   set_unread.
//
// Usage: node bench/e2e/bench.js [--starts N] [--second-rounds N] [--second-each N] [--idle-s S]
//          [--idle-rounds N] [--cycles N] [--cycle-rounds N] [--unread-rounds N] [--only a,b] [--quick]
//          [--skip-browser]
//          [--warm] [--lean] [--gl] [--starts-only]
//   --only picks sections: starts, second, idle, cycles, set_links, link_views, set_unread.
//   --quick shortens every section (3 starts, 2 rounds of second launches,
//   idle windows of 20 s, 20 link-view cycles), for a look in about 6
//   minutes; the full run takes about 17 (14 of them the idle windows), 22
//   with MIRELKIN_PROGRAM_BEFORE.
//   --warm also starts each kind again on the profile it just made; --lean
//   adds a browser with extensions and background features off; --gl runs
//   the program and the floor with GL through Mesa's software rasteriser (the
//   only GL of this display), to see what it would cost.
// Environment: MIRELKIN_PROGRAM (default build/src/mirelkin), MIRELKIN_FLOOR
// (default build/bench/floor/mirelkin_floor), MIRELKIN_PROGRAM_BEFORE (an
// older build of the program, compared with it in every section).
const path = require('node:path');
const fs = require('node:fs');
const { wait_for, sleep } = require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', 'harness'));
const { list_targets, get_json } = require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', 'cdp'));
const { BenchRun } = require('./bench_run');
const { pss_breakdown, format_breakdown, k_classes } = require('./pss');
const { idle_usage, split_usage, per_minute } = require('./idle');

const { opt, median, pct, mib, fmt, k_load_end } = require('./figures');

const argv = process.argv.slice(2);
const k_quick = argv.includes('--quick');
// A number from the command line; its default, shorter under --quick.
const num = (name, dflt, quick = dflt) => Number(opt(name, k_quick ? quick : dflt));
const k_starts = num('--starts', 5, 3);
const k_second_rounds = num('--second-rounds', 3, 2);
const k_second_each = num('--second-each', 3, 2);
const k_idle_ms = num('--idle-s', 60, 20) * 1000;
const k_idle_rounds = num('--idle-rounds', 2, 1);
const k_cycles = num('--cycles', 50, 20);
const k_cycle_rounds = num('--cycle-rounds', 2, 1);
const k_only = opt('--only', '').split(',').filter(Boolean);
const k_before = process.env.MIRELKIN_PROGRAM_BEFORE || null;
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


const k_launcher = { program: 'mirelkin', before: 'mirelkin', floor: 'floor', browser: 'chromium',
                     browser_lean: 'chromium' };
const k_label = { program: 'program', before: 'program before', floor: 'floor (one web view)',
                  browser: 'browser --app', browser_lean: 'lean browser --app' };
// The program's kinds: this build, and the build before when one is given.
const k_programs = k_before ? ['program', 'before'] : ['program'];
const is_program = (kind) => kind === 'program' || kind === 'before';

// Sets the run up to start `kind` next.
function use_kind(run, kind) {
  run.opts.launcher = k_launcher[kind];
  run.opts.program = kind === 'before' ? k_before : undefined;
  run.opts.extra_env = k_gl ? k_gl_env : kind === 'floor' ? k_software_env : {};
  // The lean variant also turns off extensions, default apps and a few
  // background features: a stricter baseline than the plain app window.
  run.opts.browser_flags = kind === 'browser_lean'
    ? ['--disable-extensions', '--disable-default-apps',
       '--disable-features=MediaRouter,OptimizationHints,Translate,DialMediaRouteProvider'] : [];
}

// "median [min-max]" of the finite numbers of `xs`.
function spread(xs, d = 0) {
  const f = xs.filter(Number.isFinite);
  if (!f.length) return 'n/a';
  return `${fmt(median(f), d)} [${fmt(Math.min(...f), d)}-${fmt(Math.max(...f), d)}]`;
}

// Whether `value` is within `limit`, for a goal line.
const meets = (value, limit) => (!Number.isFinite(value) ? 'not measured' : value <= limit ? 'met' : 'NOT met');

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
  use_kind(run, kind);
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
  const kinds = k_browser_only ? ['browser'] : [...k_programs, 'floor', ...(k_skip_browser ? [] : ['browser'])];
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
                `   (load ms ${spread(xs.map((x) => x.ms))}, tree MiB ${spread(xs.map((x) => (x.pss.tree_kb ?? NaN) / 1024), 1)})`);
  }
  const ratio = (a, b, what) => {
    if (!a.length || !b.length) return;
    const r = (f) => fmt(f(a) / f(b), 2).padStart(9);
    console.log(`  ${what.padEnd(30)}${r(ms)}${r(app_ms)}${r(pss)}${r(tree).padStart(10)}`);
  };
  console.log(`  ratios of the medians`);
  const pairs = [['program', 'browser'], ['floor', 'browser'], ['program', 'floor'], ['program', 'before']];
  if (k_lean) pairs.push(['program', 'browser_lean'], ['floor', 'browser_lean']);
  for (const [a, b] of pairs) {
    if (!out[a] || !out[b]) continue;
    ratio(out[a], out[b], `${a} / ${b}, cold`);
    if (k_warm) ratio(out[`${a}_warm`], out[`${b}_warm`], `${a} / ${b}, warm`);
  }
  if (out.program && out.browser && out.program.length && out.browser.length) {
    // The standing goals against the browser; the floor is the engine's own
    // cost, which the program can approach but not pass (its rail is a
    // renderer of its own).
    console.log(`  goals, program / browser: start time <= 0.75 (${meets(ms(out.program) / ms(out.browser), 0.75)}),` +
                ` memory <= 0.70 (${meets(tree(out.program) / tree(out.browser), 0.70)});` +
                ' program / floor: the floor is the bound below');
  }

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

async function with_program(run, fn, kind = 'program') {
  await run.fresh_user(`steady-${Date.now()}`);
  use_kind(run, kind);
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
  const rounds = num('--unread-rounds', k_programs.length > 1 ? 3 : 1);
  const out = Object.fromEntries(k_programs.map((k) => [k, { each: [], means: [] }]));
  for (let i = 0; i < rounds; i++) {
    for (const kind of k_programs) {
      await with_program(run, async (site) => {
        // Every call changes the count, so each one reaches the tray and the
        // rail. The page's clock is coarse (0.1 ms): the mean comes from the
        // whole loop's time.
        const r = await site.eval(`(async () => {
          const t = [];
          const start = performance.now();
          for (let i = 0; i < ${calls}; i++) {
            const a = performance.now();
            await window.mirelkinBridge.invoke('set_unread', { n: i % 7 });
            t.push(performance.now() - a);
          }
          return { t, mean: (performance.now() - start) / ${calls} }; })()`, { timeout_ms: 120000 });
        out[kind].each.push(...r.t);
        out[kind].means.push(r.mean);
      }, kind);
    }
  }
  for (const kind of k_programs) {
    const { each, means } = out[kind];
    console.log(`set_unread bridge round trip, ${k_label[kind]} (${rounds} run${rounds > 1 ? 's' : ''} of ${calls} calls):` +
                ` mean ${spread(means, 3)} ms, median ${fmt(median(each), 3)} ms, p99 ${fmt(pct(each, 99), 3)} ms`);
  }
}

// ---- put away, second launch, idle, link-view cycles ------------------------

// The site page's visibility as the engine tells it.
const k_page_hidden = 'document.visibilityState === "hidden"';

// Puts the started kind's window away as its user would: the program's
// closed (into the tray), the others' minimised; waits until the site page
// is hidden (or 5 s). Gives whether it was.
async function put_away(run, kind) {
  if (is_program(kind)) {
    const win = await run.main_window('Mirelkin');
    await run.close_window(win);
    await wait_for('the window hidden', async () => !(await run.window_viewable(win)));
  } else {
    for (const id of await run.visible_windows_of_program()) await run.x('xdotool', ['windowminimize', id], { allow_fail: true });
  }
  const site = await run.site_view();
  return wait_for('the page hidden', () => site.eval(k_page_hidden), { timeout_ms: 5000, interval_ms: 50 })
    .then(() => true, () => false);
}

// Starts `kind` for a fresh user and waits for its first page.
async function start_kind(run, kind, tag) {
  await run.fresh_user(`${kind}-${tag}`);
  use_kind(run, kind);
  await run.start_program();
  const site = await run.site_view();
  await wait_for('the first load to finish', () => site.eval(k_load_end), { timeout_ms: 30000, interval_ms: 20 });
  return site;
}

// One later launch of the started kind: spawn to its end, and for the
// program to its window shown again (the site page visible).
async function one_second_launch(run, kind, site) {
  await site.eval(`window.__bench_shown = 0; if (!window.__bench_watch) { window.__bench_watch = true;
    document.addEventListener('visibilitychange', () => { if (!document.hidden && !window.__bench_shown)
      window.__bench_shown = performance.timeOrigin + performance.now(); }); }`);
  const file = kind === 'browser' ? 'chromium' : run.program_file;
  const args = kind === 'browser' ? run.chromium_args() : [];
  const env = kind === 'browser' ? run.env : run.program_env();
  const t0 = Date.now();
  const c = run.spawn_child(`second-${Date.now()}`, file, args, { env, detached: true });
  const exit = await c.wait_exit(20000);
  const t1 = Date.now();
  if (!exit) {
    await c.kill({ group: true });
    throw new Error('the second launch did not end within 20 s');
  }
  if (exit.code !== 0) throw new Error(`the second launch ended with ${JSON.stringify(exit)}: ${c.output.slice(-500)}`);
  let shown = NaN;
  if (is_program(kind)) {
    shown = (await wait_for('the window shown', () => site.eval('window.__bench_shown'), { timeout_ms: 10000, interval_ms: 10 })) - t0;
  } else {
    // The browser opens another window on the address: when its page began
    // (its document's time origin), then the window is closed again.
    const first = site.target.id;
    const other = (t) => t.id !== first && run.is_site_url(t.url);
    try {
      const page = await run.cdp_for(other, 'the new window', 10000);
      shown = (await page.eval('performance.timeOrigin')) - t0;
      page.close();
    } catch { /* no new window: no figure */ }
    for (const t of await run.targets()) {
      if (other(t)) await get_json(run.devtools_port, `/json/close/${t.id}`).catch(() => {});
    }
  }
  return { exit_ms: t1 - t0, shown_ms: shown };
}

async function second_launch_bench(run) {
  const kinds = [...k_programs, ...(k_skip_browser ? [] : ['browser'])];
  const out = Object.fromEntries(kinds.map((k) => [k, []]));
  for (let i = 0; i < k_second_rounds; i++) {
    for (const kind of kinds) {
      try {
        const site = await start_kind(run, kind, `second-${i}`);
        await sleep(2000);
        for (let j = 0; j < k_second_each; j++) {
          await put_away(run, kind);
          await sleep(500);
          out[kind].push(await one_second_launch(run, kind, site));
          await sleep(500);
        }
      } catch (e) {
        console.log(`  ${kind} second launch, round ${i + 1} failed: ${e.message.split('\n')[0]}`);
      }
      await run.stop_program().catch(() => {});
    }
  }
  console.log(`second launch (${k_second_rounds} rounds of ${k_second_each} launches, taking turns; the running copy's` +
              ' window put away first): ms, median [min-max]');
  console.log(`  ${''.padEnd(30)}${'to its end'.padStart(22)}${'to the window shown'.padStart(24)}` +
              '   (the browser: to its new window\'s page begun)');
  for (const kind of kinds) {
    const xs = out[kind];
    console.log(`  ${k_label[kind].padEnd(30)}${spread(xs.map((x) => x.exit_ms)).padStart(22)}` +
                `${spread(xs.map((x) => x.shown_ms)).padStart(24)}`);
  }
  const m = (kind, f) => median((out[kind] || []).map(f));
  if (out.browser && out.browser.length) {
    const r = m('program', (x) => x.exit_ms) / m('browser', (x) => x.exit_ms);
    console.log(`  program / browser, to the end: ${fmt(r, 2)};` +
                ` to the window: ${fmt(m('program', (x) => x.shown_ms) / m('browser', (x) => x.shown_ms), 2)}`);
    console.log(`  goals: <= 200 ms to the window shown (${meets(m('program', (x) => x.shown_ms), 200)}),` +
                ` <= 0.3 x the browser's (${meets(r, 0.3)})`);
  }
}

// The idle windows of one started kind: shown, the first 10 s after being
// put away, put away; each with the times of the feed polls the site saw
// meanwhile.
async function idle_of(run, kind, tag) {
  await start_kind(run, kind, tag);
  // Past the program's first feed poll (2.5 s after its page loads) and the
  // engine's own start-up work.
  await sleep(10000);
  const since = (await run.control('/__test/log?since=1000000000')).next;
  const pid = run.program.pid;
  const also = run.root_profile;
  const shown = await idle_usage(pid, k_idle_ms, { also });
  const hidden = await put_away(run, kind);
  const first = await idle_usage(pid, 10000, { also });
  const away = await idle_usage(pid, k_idle_ms, { also });
  const polls = (await run.control(`/__test/log?since=${since}`)).log
    .filter((e) => e.path === '/notifications/feed').map((e) => e.t);
  return { shown, first, away, hidden, polls };
}

// Of one window: a minute's CPU and switches, those between polls (the
// readings that overlap no poll from 0.5 s before to 2.5 s after its
// request) and the cost of one poll (what the readings near the polls took
// above the rate between them).
function idle_parts(u, polls) {
  const { near, rest } = split_usage(u, polls);
  const minute = (x) => ({ cpu_ms: (x.cpu_ms * 60000) / x.ms, switches: (x.switches * 60000) / x.ms });
  const between = rest.ms > 0 ? minute(rest) : { cpu_ms: NaN, switches: NaN };
  const poll = near.moments > 0
    ? { cpu_ms: (near.cpu_ms - (between.cpu_ms * near.ms) / 60000) / near.moments,
        switches: (near.switches - (between.switches * near.ms) / 60000) / near.moments }
    : { cpu_ms: NaN, switches: NaN };
  return { all: per_minute(u), between, poll };
}

async function idle_bench(run) {
  const kinds = [...k_programs, 'floor', ...(k_skip_browser ? [] : ['browser'])];
  const out = Object.fromEntries(kinds.map((k) => [k, []]));
  for (let i = 0; i < k_idle_rounds; i++) {
    for (const kind of kinds) {
      try {
        out[kind].push(await idle_of(run, kind, `idle-${i}`));
      } catch (e) {
        console.log(`  ${kind} idle, round ${i + 1} failed: ${e.message.split('\n')[0]}`);
      }
      await run.stop_program().catch(() => {});
    }
  }
  console.log(`idle (${k_idle_rounds} round${k_idle_rounds > 1 ? 's' : ''}, taking turns; windows of ${k_idle_ms / 1000} s` +
              ' from 10 s after the load, then 10 s right after being put away (the program closed into the tray,' +
              ` the others minimised), then ${k_idle_ms / 1000} s put away): CPU ms and context switches of all` +
              ' processes, median [min-max]; the program polls its feeds once a minute, the others not at all;' +
              ' "between polls" leaves out the readings within 0.5 s before and 2.5 s after a poll\'s request');
  const w = 20;
  const heads = ['shown, a min', 'between polls', 'each poll', 'first 10 s, a min', 'away, a min', 'between polls',
                 'each poll'];
  console.log(`  ${''.padEnd(24)}${heads.map((h) => h.padStart(w)).join('')}`);
  const parts = (x) => {
    const s = idle_parts(x.shown, x.polls);
    const a = idle_parts(x.away, x.polls);
    return [s.all, s.between, s.poll, per_minute(x.first), a.all, a.between, a.poll];
  };
  const table = {};
  for (const kind of kinds) {
    const xs = out[kind].map(parts);
    if (!xs.length) continue;
    table[kind] = xs;
    const cols = (f) => heads.map((_, j) => spread(xs.map((p) => f(p[j]))).padStart(w)).join('');
    console.log(`  ${`${k_label[kind]}, CPU ms`.padEnd(24)}${cols((m) => m.cpu_ms)}`);
    console.log(`  ${'  switches'.padEnd(24)}${cols((m) => m.switches)}`);
    if (out[kind].some((x) => !x.hidden)) console.log('    (the page did not report itself hidden once put away)');
  }
  const med = (kind, j) => median((table[kind] || []).map((p) => p[j].cpu_ms));
  for (const other of ['floor', 'browser', 'before']) {
    if (!table[other] || !table.program) continue;
    console.log(`  program / ${other}, CPU: shown ${fmt(med('program', 0) / med(other, 0), 2)},` +
                ` first 10 s ${fmt(med('program', 3) / med(other, 3), 2)},` +
                ` put away ${fmt(med('program', 4) / med(other, 4), 2)},` +
                ` put away between polls ${fmt(med('program', 5) / med(other, 5), 2)}`);
  }
  if (table.floor && table.program) {
    console.log('  goal: put away, between polls, at most twice the floor\'s CPU put away' +
                ` (${meets(med('program', 5) / med('floor', 5), 2)})`);
  }
}

// Memory of the program's main process (kB): PSS, USS, anonymous.
function main_memory(pid) {
  const roll = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number((new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(roll) || [0, 0])[1]);
  return { pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty'), anon: field('Anonymous') };
}

// N link views opened and closed again (the link taken out of the list
// closes its view, then the list comes back), in a program started anew.
async function link_view_cycles(run, kind) {
  let row = null;
  await with_program(run, async (site, rail) => {
    const links = links_of('Kitar', 10);
    const set = async (list, n) => {
      await site.eval(`window.mirelkinBridge.invoke('set_links', { links: ${JSON.stringify(list)} })`);
      await wait_for(`${n} link buttons`, async () => (await rail.eval("document.querySelectorAll('#links .rb').length")) === n);
    };
    await set(links, 10);
    await sleep(k_settle_ms);
    const pid = run.program.pid;
    // Tree-local: other engines on the machine share the libraries' pages
    // and would lower a plain PSS by their own number.
    const base = { main: main_memory(pid), tree: pss_breakdown(pid).tree_kb };
    const t0 = Date.now();
    for (let i = 0; i < k_cycles; i++) {
      const link = links[i % links.length];
      await rail.eval(`window.mirelkinBridge.invoke('open_link', { id: '${link.id}' })`);
      const where = `/lp/bench-${i % links.length}`;
      const view = await run.link_view(where);
      await wait_for('the link view loaded', () => view.eval('document.readyState === "complete"'),
                     { timeout_ms: 20000, interval_ms: 20 });
      const open = async () => (await run.targets()).some((t) => t.url.endsWith(where));
      await set(links.filter((l) => l !== link), 9);
      await wait_for('the link view closed', async () => !(await open()), { timeout_ms: 20000, interval_ms: 20 });
      await set(links, 10);
    }
    const per_cycle_ms = (Date.now() - t0) / k_cycles;
    await sleep(k_settle_ms);
    row = { base, after: { main: main_memory(pid), tree: pss_breakdown(pid).tree_kb }, per_cycle_ms };
  }, kind);
  return row;
}

async function cycles_bench(run) {
  const out = Object.fromEntries(k_programs.map((k) => [k, []]));
  for (let i = 0; i < k_cycle_rounds; i++) {
    for (const kind of k_programs) {
      try {
        out[kind].push(await link_view_cycles(run, kind));
      } catch (e) {
        console.log(`  ${kind} link-view cycles, round ${i + 1} failed: ${e.message.split('\n')[0]}`);
        await run.stop_program().catch(() => {});
      }
    }
  }
  console.log(`memory after ${k_cycles} link-view cycles (${k_cycle_rounds} round${k_cycle_rounds > 1 ? 's' : ''}, taking turns;` +
              ` ${k_settle_ms / 1000} s after the last): MiB, median [min-max]; main = the program's own process`);
  const w = 20;
  console.log(`  ${''.padEnd(16)}${'main PSS'.padStart(w)}${'main USS'.padStart(w)}${'main anon'.padStart(w)}` +
              `${'all, tree-local'.padStart(w)}${'ms a cycle'.padStart(w)}`);
  for (const kind of k_programs) {
    const xs = out[kind];
    if (!xs.length) continue;
    const col = (f) => spread(xs.map(f), 1).padStart(w);
    console.log(`  ${`${k_label[kind]}, 0`.padEnd(16)}${col((x) => x.base.main.pss / 1024)}${col((x) => x.base.main.uss / 1024)}` +
                `${col((x) => x.base.main.anon / 1024)}${col((x) => x.base.tree / 1024)}`);
    console.log(`  ${`  after ${k_cycles}`.padEnd(16)}${col((x) => x.after.main.pss / 1024)}${col((x) => x.after.main.uss / 1024)}` +
                `${col((x) => x.after.main.anon / 1024)}${col((x) => x.after.tree / 1024)}${spread(xs.map((x) => x.per_cycle_ms)).padStart(w)}`);
  }
}

(async () => {
  const run = new BenchRun({ name: 'bench', tray: 'xembed', launch: false, extra_env: k_gl ? k_gl_env : {} });
  console.log(k_gl ? '(the program and the floor draw with GL: QT_XCB_GL_INTEGRATION=xcb_glx)'
                   : '(the program draws as it chooses on this display: in software; the floor likewise)');
  if (k_before) console.log(`(program before: ${k_before})`);
  try {
    await run.start();
    const all = [['starts', starts], ['second', second_launch_bench], ['idle', idle_bench], ['cycles', cycles_bench],
                 ['set_links', set_links_bench], ['link_views', link_view_memory], ['set_unread', set_unread_bench]];
    const chosen = k_browser_only || k_starts_only ? all.slice(0, 1)
      : k_only.length ? all.filter(([name]) => k_only.includes(name)) : all;
    for (const [name, fn] of chosen) {
      const t0 = Date.now();
      try {
        await fn(run);
      } catch (e) {
        console.log(`${name}: could not be measured: ${e.message.split('\n').slice(0, 3).join(' / ')}`);
        await run.stop_program().catch(() => {});
      }
      console.log(`  (${name}: ${((Date.now() - t0) / 1000).toFixed(0)} s)`);
    }
  } finally {
    await run.stop();
  }
})().catch((e) => {
  console.error(e.stack || String(e));
  process.exitCode = 1;
});
