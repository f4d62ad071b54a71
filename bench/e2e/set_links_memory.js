#!/usr/bin/env node
'use strict';
// Memory of the real program while the site page sends set_links over and
// over, under Xvfb against the local site. It prints figures and asserts
// nothing.
//
// Each call carries 60 links; consecutive calls alternate between two lists
// (other names, other ids), so every call changes the list and the program
// redraws the rail, lays the views out and rebuilds the tray menu. Only two
// lists ever exist, so whatever grows with the number of calls is kept per
// call. The main process (the one that runs our Qt code) and the renderers
// are measured apart, before the first call and after each mark, once the
// program has been idle for the settle time.
//
// Usage: node bench/e2e/set_links_memory.js [--tray xembed|sni|both] [--marks 250,500,1000]
//          [--settle-ms 5000] [--mode changing|same|unread] [--env NAME=VALUE]... [--skip-rail-check]
//   --mode changing  (default) the two alternating lists
//          same      the same list every call: the rail is redrawn, nothing else
//          unread    set_unread instead: the bridge round trip and a rail script only
//   --env            adds a variable to the program's environment (repeatable)
//   --skip-rail-check  does not wait for the rail to show the last list
// After the last mark the pages' garbage is collected and everything is
// measured once more, which tells garbage from what is really kept.
// Environment: MIRELKIN_PROGRAM (default build/src/mirelkin).
const fs = require('node:fs');
const path = require('node:path');
const { wait_for, sleep } = require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', 'harness'));
const { BenchRun } = require('./bench_run');

const { opt, mib } = require('./figures');

const argv = process.argv.slice(2);
const k_trays = opt('--tray', 'both') === 'both' ? ['xembed', 'sni'] : [opt('--tray')];
const k_marks = opt('--marks', '250,500,1000').split(',').map(Number).filter((n) => n > 0).sort((a, b) => a - b);
const k_settle_ms = Number(opt('--settle-ms', 5000));
const k_mode = opt('--mode', 'changing');
const k_env = Object.fromEntries(argv.flatMap((a, i) => (a === '--env' && argv[i + 1] ? [argv[i + 1]] : []))
  .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
const k_rail_check = !argv.includes('--skip-rail-check');
const k_batch = 50; // calls per page evaluation
const k_links = 60;

const signed_mib = (kb) => `${kb >= 0 ? '+' : ''}${(kb / 1024).toFixed(1)}`;

// ---- /proc ------------------------------------------------------------------

function descendants(root) {
  const children = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch { /* gone */ }
  }
  const out = [];
  const walk = (pid) => {
    for (const c of children.get(pid) || []) {
      out.push(c);
      walk(c);
    }
  };
  walk(root);
  return out;
}

function kind_of(pid) {
  try {
    const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    const m = /--type=([a-z-]+)/.exec(cmd);
    return m ? m[1] : 'other';
  } catch {
    return 'gone';
  }
}

// Pss, Rss, Uss (its private pages) and Anonymous of a whole process (kB),
// its malloc heap (the
// [heap] mapping and the unnamed anonymous read-write mappings, where the
// other malloc arenas live) and its thread count.
function memory_of(pid) {
  const out = { pss: 0, rss: 0, uss: 0, anon: 0, heap_rss: 0, heap_size: 0, anon_maps_rss: 0, threads: 0 };
  try {
    const roll = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number((new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(roll) || [0, 0])[1]);
    out.pss = field('Pss');
    out.rss = field('Rss');
    out.uss = field('Private_Clean') + field('Private_Dirty');
    out.anon = field('Anonymous');
    const smaps = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
    let current = null;
    for (const line of smaps.split('\n')) {
      const head = /^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (head) {
        const [, perms, name] = head;
        current = name === '[heap]' ? 'heap' : (name === '' && perms.startsWith('rw') ? 'anon' : null);
        continue;
      }
      if (!current) continue;
      const m = /^(Size|Rss):\s+(\d+) kB/.exec(line);
      if (!m) continue;
      if (current === 'heap') {
        if (m[1] === 'Rss') out.heap_rss += Number(m[2]);
        else out.heap_size += Number(m[2]);
      } else if (m[1] === 'Rss') {
        out.anon_maps_rss += Number(m[2]);
      }
    }
    out.threads = Number((/^Threads:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8')) || [0, 0])[1]);
  } catch { /* gone */ }
  return out;
}

function snapshot(main_pid) {
  const main = memory_of(main_pid);
  const groups = new Map();
  for (const pid of descendants(main_pid)) {
    const kind = kind_of(pid);
    const m = memory_of(pid);
    const g = groups.get(kind) || { processes: 0, pss: 0, rss: 0 };
    g.processes += 1;
    g.pss += m.pss;
    g.rss += m.rss;
    groups.set(kind, g);
  }
  return { main, groups };
}

// ---- the calls --------------------------------------------------------------

// The page's loop for calls [from, to): each awaited, as the site does.
function batch_script(from, to) {
  const body = k_mode === 'unread'
    ? `await window.mirelkinBridge.invoke('set_unread', { n: i % 7 });`
    : `const tag = ${k_mode === 'same' ? "'Alfa'" : "i % 2 ? 'Beta' : 'Alfa'"};
       const base = tag === 'Alfa' ? 1000 : 2000;
       const links = [];
       for (let k = 0; k < ${k_links}; k++) {
         links.push({ id: base + k, name: tag + ' ' + k, url: 'https://pautan.test/lp/bench-' + k,
                      color: tag === 'Alfa' ? '#7c3aed' : '#0ea5e9', letter: tag[0], open_in: 'app' });
       }
       await window.mirelkinBridge.invoke('set_links', { links });`;
  return `(async () => { for (let i = ${from}; i < ${to}; i++) { ${body} } return ${to}; })()`;
}

// The rail shows the list of the last call made (call number `done` - 1).
async function rail_caught_up(rail, done) {
  if (k_mode === 'unread' || !k_rail_check) return;
  const i = done - 1;
  const want = `${k_mode === 'same' || i % 2 === 0 ? 'Alfa' : 'Beta'} ${k_links - 1}`;
  await wait_for('the rail to show the last list', () => rail.eval(`(() => {
    const b = document.querySelectorAll('#links .rb');
    return b.length === ${k_links} && b[${k_links - 1}].title === ${JSON.stringify(want)}; })()`),
  { timeout_ms: 30000, interval_ms: 50 });
}

// The used script heap (kB) of the site page and of the rail.
async function js_heaps(site, rail) {
  const used = async (page) => (await page.send('Runtime.getHeapUsage', {})).usedSize / 1024;
  return { site: await used(site), rail: await used(rail) };
}

async function one_run(tray) {
  const run = new BenchRun({ name: `links-mem-${tray}`, tray, launch: false, extra_env: k_env });
  const rows = [];
  try {
    await run.start();
    await run.fresh_user(`mem-${Date.now()}`);
    run.opts.launcher = 'mirelkin';
    await run.start_program();
    const site = await run.site_view();
    const rail = await run.rail_view();
    // The page's own first set_links (from its feed) has run.
    await wait_for('the site bridge', () => site.eval('!!(window.mirelkinBridge && window.mirelkinBridge.invoke)'));
    await sleep(k_settle_ms);
    const pid = run.program.pid;
    rows.push({ calls: 0, ...snapshot(pid), js: await js_heaps(site, rail) });
    let done = 0;
    for (const mark of k_marks) {
      const t0 = Date.now();
      const made = mark - done;
      while (done < mark) {
        const to = Math.min(mark, done + k_batch);
        done = await site.eval(batch_script(done, to), { timeout_ms: 120000 });
      }
      await rail_caught_up(rail, done);
      const ms = Date.now() - t0;
      await sleep(k_settle_ms);
      rows.push({ calls: mark, ms_per_call: ms / made, ...snapshot(pid), js: await js_heaps(site, rail) });
    }
    for (const page of [site, rail]) await page.send('HeapProfiler.collectGarbage', {}, 60000);
    await sleep(k_settle_ms);
    rows.push({ calls: done, gc: true, ...snapshot(pid), js: await js_heaps(site, rail) });
    await run.stop_program();
  } finally {
    await run.stop();
  }
  return rows;
}

function report(tray, rows) {
  console.log(`\ntray ${tray}, mode ${k_mode}, ${k_links} links a call, settle ${k_settle_ms / 1000} s;` +
              ' MiB; main = the program\'s own process, heap = its [heap] mapping, anon maps = its other' +
              ' unnamed read-write mappings (malloc arenas, engine partitions)');
  const cols = ['calls', 'main PSS', 'RSS', 'USS', 'anon', 'heap', 'anon maps', 'threads', 'renderers PSS', 'others PSS',
                'JS site', 'JS rail', 'ms/call'];
  console.log(`  ${cols.map((c) => c.padStart(c === 'calls' ? 8 : Math.max(7, c.length))).join(' ')}`);
  for (const r of rows) {
    const m = r.main;
    const rend = r.groups.get('renderer') || { processes: 0, pss: 0 };
    let others = { processes: 0, pss: 0 };
    for (const [k, g] of r.groups) {
      if (k !== 'renderer') others = { processes: others.processes + g.processes, pss: others.pss + g.pss };
    }
    const cells = [r.gc ? `${r.calls}+gc` : String(r.calls), mib(m.pss), mib(m.rss), mib(m.uss), mib(m.anon), mib(m.heap_rss),
                   mib(m.anon_maps_rss), String(m.threads), `${mib(rend.pss)} (${rend.processes})`,
                   `${mib(others.pss)} (${others.processes})`, mib(r.js.site), mib(r.js.rail),
                   r.ms_per_call ? r.ms_per_call.toFixed(1) : ''];
    console.log(`  ${cells.map((c, i) => c.padStart(i === 0 ? 8 : Math.max(7, cols[i].length))).join(' ')}`);
  }
  const measured = rows.filter((r) => !r.gc);
  if (measured.length < 2) return;
  const base = measured[0];
  const last = measured.at(-1);
  const main_pss = (r) => r.main.pss;
  const main_anon = (r) => r.main.anon;
  const main_uss = (r) => r.main.uss;
  const heap = (r) => r.main.heap_rss + r.main.anon_maps_rss;
  const rend_pss = (r) => (r.groups.get('renderer') || { pss: 0 }).pss;
  // PSS moves with how many pages of the shared libraries other processes
  // touch, the engine's helpers and any other copy of the engine running on
  // the machine; USS and anonymous memory of the main process do not.
  console.log(`  growth 0 -> ${last.calls}: main PSS ${signed_mib(main_pss(last) - main_pss(base))} MiB,` +
              ` main USS ${signed_mib(main_uss(last) - main_uss(base))} MiB,` +
              ` main anon ${signed_mib(main_anon(last) - main_anon(base))} MiB,` +
              ` main heap+anon maps ${signed_mib(heap(last) - heap(base))} MiB,` +
              ` renderers ${signed_mib(rend_pss(last) - rend_pss(base))} MiB`);
  // From the first mark on, so that what the first calls set up once is left out.
  const from = measured.length > 2 ? measured[1] : base;
  const per_call = (f) => (((f(last) - f(from)) * 1024) / (last.calls - from.calls)).toFixed(0);
  console.log(`  per call ${from.calls} -> ${last.calls}: main PSS ${per_call(main_pss)} B, main USS ${per_call(main_uss)} B,` +
              ` main anon ${per_call(main_anon)} B,` +
              ` main heap+anon maps ${per_call(heap)} B, renderers ${per_call(rend_pss)} B`);
}

(async () => {
  for (const tray of k_trays) {
    try {
      report(tray, await one_run(tray));
    } catch (e) {
      console.log(`tray ${tray}: could not be measured: ${e.message.split('\n').slice(0, 4).join(' / ')}`);
    }
  }
})().catch((e) => {
  console.error(e.stack || String(e));
  process.exitCode = 1;
});
