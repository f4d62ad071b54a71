#!/usr/bin/env node
'use strict';
// Benchmarks of the real program under Xvfb against the local site. They
// print figures and assert nothing.
//
//   cold start to the site view's first finished load, and the summed PSS of
//   all the program's processes, side by side with the system's browser in an
//   app window on the same address (each start with a fresh profile);
//   set_links with 60 links, from the page's invocation to the rail's
//   buttons drawn; memory added per open link view; the bridge round trip of
//   set_unread.
//
// Usage: node bench/e2e/bench.js [--starts N] [--skip-browser]
// Environment: MIRELKIN_PROGRAM (default build/src/mirelkin).
const path = require('node:path');
const { Run, wait_for, sleep } = require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', 'harness'));
const { list_targets } = require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', 'cdp'));

const argv = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : dflt;
};
const k_starts = Number(opt('--starts', 5));
const k_skip_browser = argv.includes('--skip-browser');
// For checking the bench itself while no program is built.
const k_browser_only = argv.includes('--browser-only');
const k_settle_ms = 3000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};
const mib = (kb) => (kb / 1024).toFixed(1);
const fmt = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : 'n/a');

// The site page's load end, as wall-clock milliseconds.
const k_load_end = `(() => { if (!/^https?:$/.test(location.protocol)) return 0;
  const n = performance.getEntriesByType('navigation')[0];
  return n && n.loadEventEnd > 0 ? performance.timeOrigin + n.loadEventEnd : 0; })()`;

// A cold start has a new profile; a warm one reuses the last start's home
// (with a new runtime folder, so no lock of the ended copy is left).
async function one_start(run, kind, i, warm) {
  if (warm) {
    run.runtime_dir = `${run.root_profile}/runtime-warm`;
    require('node:fs').mkdirSync(run.runtime_dir, { mode: 0o700, recursive: true });
    run.env.XDG_RUNTIME_DIR = run.runtime_dir;
    run.devtools_port = await require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', 'harness')).free_port();
  } else {
    await run.fresh_user(`${kind}-${i}`);
  }
  run.opts.launcher = kind.startsWith('browser') ? 'chromium' : 'mirelkin';
  // The lean variant also turns off extensions, default apps and a few
  // background features: a stricter baseline than the plain app window.
  run.opts.browser_flags = kind === 'browser_lean'
    ? ['--disable-extensions', '--disable-default-apps',
       '--disable-features=MediaRouter,OptimizationHints,Translate,DialMediaRouteProvider'] : [];
  const t0 = Date.now();
  await run.start_program();
  const site = await run.site_view();
  const end = await wait_for('the first load to finish', () => site.eval(k_load_end), { timeout_ms: 30000, interval_ms: 20 });
  const ms = end - t0;
  await sleep(k_settle_ms);
  const pss = Run.pss_tree_kb(run.program.pid);
  await run.stop_program();
  return { ms, pss };
}

async function starts(run) {
  const out = { program: [], browser: [], browser_lean: [], program_warm: [], browser_warm: [], browser_lean_warm: [] };
  const kinds = k_browser_only ? ['browser', 'browser_lean'] : k_skip_browser ? ['program']
    : ['program', 'browser', 'browser_lean'];
  for (let i = 0; i < k_starts; i++) {
    for (const kind of kinds) {
      for (const warm of [false, true]) {
        try {
          out[warm ? `${kind}_warm` : kind].push(await one_start(run, kind, i, warm));
        } catch (e) {
          console.log(`  ${kind} ${warm ? 'warm' : 'cold'} start ${i + 1} failed: ${e.message.split('\n')[0]}`);
          await run.stop_program().catch(() => {});
        }
      }
    }
  }
  const row = (name, xs) => {
    if (!xs.length) return console.log(`  ${name.padEnd(34)} no successful start`);
    console.log(`  ${name.padEnd(34)} start median ${fmt(median(xs.map((x) => x.ms)), 0).padStart(6)} ms` +
                `   PSS median ${mib(median(xs.map((x) => x.pss.kb))).padStart(7)} MiB` +
                ` (${xs[0].pss.processes} processes)`);
  };
  console.log(`start to the site view's first finished load, and PSS ${k_settle_ms / 1000} s later (${k_starts} starts each;` +
              ' cold = new profile, warm = the same profile again)');
  const ratios = (a, b, what) => {
    if (!a.length || !b.length) return;
    const rs = median(a.map((x) => x.ms)) / median(b.map((x) => x.ms));
    const rm = median(a.map((x) => x.pss.kb)) / median(b.map((x) => x.pss.kb));
    console.log(`  ${what}: ratio start time ${fmt(rs, 2)} (target <= 0.75: ${rs <= 0.75 ? 'met' : 'not met'}),` +
                ` ratio memory ${fmt(rm, 2)} (target <= 0.70: ${rm <= 0.7 ? 'met' : 'not met'})`);
  };
  if (!k_browser_only) {
    row('mirelkin, cold', out.program);
    row('mirelkin, warm', out.program_warm);
  }
  if (!k_skip_browser) {
    row('browser --app, cold', out.browser);
    row('browser --app, warm', out.browser_warm);
    row('lean browser --app, cold', out.browser_lean);
    row('lean browser --app, warm', out.browser_lean_warm);
    ratios(out.program, out.browser, 'cold vs browser');
    ratios(out.program_warm, out.browser_warm, 'warm vs browser');
    ratios(out.program, out.browser_lean, 'cold vs lean browser');
    ratios(out.program_warm, out.browser_lean_warm, 'warm vs lean browser');
  }
}

function links_of(tag, n) {
  return Array.from({ length: n }, (_, i) => ({ id: 1000 + i, name: `${tag} ${i}`, url: `https://pautan.test/lp/bench-${i}`,
                                                color: '#7c3aed', letter: tag[0], open_in: 'app' }));
}

async function with_program(run, fn) {
  await run.fresh_user(`steady-${Date.now()}`);
  run.opts.launcher = 'mirelkin';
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
    const base = Run.pss_tree_kb(run.program.pid);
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
      rows.push([target, Run.pss_tree_kb(run.program.pid)]);
    }
    console.log('memory with open link views (summed PSS of all processes)');
    for (const [n, p] of rows) {
      const added = n ? ` (+${mib((p.kb - base.kb) / n)} MiB per view)` : '';
      console.log(`  ${String(n).padStart(2)} views: ${mib(p.kb).padStart(7)} MiB, ${p.processes} processes${added}`);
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
  const run = new Run({ name: 'bench', tray: 'xembed', launch: false });
  try {
    await run.start();
    const all = [['starts', starts], ['set_links', set_links_bench], ['link views', link_view_memory],
                 ['set_unread', set_unread_bench]];
    for (const [name, fn] of k_browser_only ? all.slice(0, 1) : all) {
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
