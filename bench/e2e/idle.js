'use strict';
// What a process tree costs while it idles: the CPU time its threads ran and
// how often they were switched in, over a window of wall time. Read from
// /proc only (the program is never asked, so measuring wakes nothing of it):
// every thread's /proc/<pid>/task/<tid>/schedstat (nanoseconds on a CPU)
// and status (voluntary and involuntary context switches), once a second
// and at both ends of the window. A thread that ends inside the window keeps
// what it had at its last reading (at most a second of it is lost); a
// process or thread that starts inside it counts from zero.
//
//   require('./idle').idle_usage(pid, ms, { also })  gives
//     { ms, cpu_ms, switches, processes, threads, by_kind: {kind: {cpu_ms, switches}},
//       by_thread: {"kind thread-name": {cpu_ms, switches}},
//       series: [{t, cpu_ms, switches}] (wall-clock ms, and the sums since the start, at each reading) }
//   require('./idle').split_usage(u, moments, { before_ms, after_ms }) gives the
//   part of `u` near the moments (such as the feed polls) and the rest.
//   `also` names a text the command line of other processes holds (the
//   browser's crash handler leaves the tree) to count them too.
const fs = require('node:fs');
const { tree_pids } = require('./pss');

function read(file) {
  try { return fs.readFileSync(file, 'utf8'); } catch { return null; }
}

// Every process of the tree under `root` (and those whose command line holds
// `also`): [{pid, kind}].
function tree(root, also) {
  return tree_pids(root, also).map((pid) => {
    const cmd = read(`/proc/${pid}/cmdline`) || '';
    const type = /(?:^|[\0 ])--type=([^\0 ]+)/.exec(cmd);
    return { pid, kind: type ? type[1] : pid === root ? 'main' : 'other' };
  });
}

// One reading of every thread: Map of "pid/tid" -> {kind, ns, switches}.
function reading(root, also) {
  const out = new Map();
  for (const { pid, kind } of tree(root, also)) {
    let tids = [];
    try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch { continue; }
    for (const tid of tids) {
      const sched = read(`/proc/${pid}/task/${tid}/schedstat`);
      const status = read(`/proc/${pid}/task/${tid}/status`);
      if (!sched || !status) continue;
      const v = /^voluntary_ctxt_switches:\s+(\d+)/m.exec(status);
      const n = /^nonvoluntary_ctxt_switches:\s+(\d+)/m.exec(status);
      const name = (/^Name:\s+(.*)$/m.exec(status) || [0, '?'])[1];
      out.set(`${pid}/${tid}`, { kind, name, ns: Number(sched.split(' ')[0]),
                                 switches: (v ? Number(v[1]) : 0) + (n ? Number(n[1]) : 0) });
    }
  }
  return out;
}

// Watches the tree for `ms` of wall time; gives what it cost (see the top).
async function idle_usage(root, ms, { also, every_ms = 1000 } = {}) {
  const first = reading(root, also);
  const last = new Map(first);
  const t0 = process.hrtime.bigint();
  const series = [{ t: Date.now(), cpu_ms: 0, switches: 0 }];
  const end = Date.now() + ms;
  while (Date.now() < end) {
    await new Promise((r) => setTimeout(r, Math.min(every_ms, Math.max(0, end - Date.now()))));
    for (const [k, v] of reading(root, also)) last.set(k, v);
    let sum_ns = 0;
    let sum_sw = 0;
    for (const [k, v] of last) {
      const f = first.get(k) || { ns: 0, switches: 0 };
      sum_ns += v.ns - f.ns;
      sum_sw += v.switches - f.switches;
    }
    series.push({ t: Date.now(), cpu_ms: sum_ns / 1e6, switches: sum_sw });
  }
  const took_ms = Number(process.hrtime.bigint() - t0) / 1e6;
  const by_kind = {};
  const by_thread = {};
  let ns = 0;
  let switches = 0;
  const pids = new Set();
  for (const [k, v] of last) {
    const f = first.get(k) || { ns: 0, switches: 0 };
    const d_ns = v.ns - f.ns;
    const d_sw = v.switches - f.switches;
    ns += d_ns;
    switches += d_sw;
    pids.add(k.split('/')[0]);
    for (const b of [(by_kind[v.kind] ||= { cpu_ms: 0, switches: 0 }),
                     (by_thread[`${v.kind} ${v.name}`] ||= { cpu_ms: 0, switches: 0 })]) {
      b.cpu_ms += d_ns / 1e6;
      b.switches += d_sw;
    }
  }
  return { ms: took_ms, cpu_ms: ns / 1e6, switches, processes: pids.size, threads: last.size, by_kind, by_thread,
           series };
}

// The threads that ran, most CPU first, as lines.
function format_threads(u, top = 12) {
  return Object.entries(u.by_thread).filter(([, v]) => v.cpu_ms > 0 || v.switches > 0)
    .sort((a, b) => b[1].cpu_ms - a[1].cpu_ms).slice(0, top)
    .map(([k, v]) => `    ${k.padEnd(34)} ${v.cpu_ms.toFixed(1).padStart(8)} ms ${String(v.switches).padStart(7)} switches`)
    .join('\n');
}

// The readings' intervals that overlap [moment - before_ms, moment + after_ms]
// of one of `moments` (wall-clock ms) against the others: { near: {ms,
// cpu_ms, switches, moments}, rest: {ms, cpu_ms, switches} }.
function split_usage(u, moments, { before_ms = 500, after_ms = 2500 } = {}) {
  const near = { ms: 0, cpu_ms: 0, switches: 0, moments: 0 };
  const rest = { ms: 0, cpu_ms: 0, switches: 0 };
  const s = u.series;
  near.moments = moments.filter((m) => m >= s[0].t && m <= s.at(-1).t).length;
  for (let i = 1; i < s.length; i++) {
    const a = s[i - 1].t;
    const b = s[i].t;
    const hit = moments.some((m) => m - before_ms < b && m + after_ms > a);
    const part = hit ? near : rest;
    part.ms += b - a;
    part.cpu_ms += s[i].cpu_ms - s[i - 1].cpu_ms;
    part.switches += s[i].switches - s[i - 1].switches;
  }
  return { near, rest };
}

// Per minute of wall time.
const per_minute = (u) => ({ cpu_ms: (u.cpu_ms * 60000) / u.ms, switches: (u.switches * 60000) / u.ms });

module.exports = { idle_usage, split_usage, per_minute, format_threads };

if (require.main === module) {
  const pid = Number(process.argv[2]);
  const seconds = Number(process.argv[3] || 60);
  if (!Number.isInteger(pid) || pid <= 0) {
    process.stderr.write('usage: idle.js PID [SECONDS]\n');
    process.exit(2);
  }
  idle_usage(pid, seconds * 1000).then((u) => {
    const m = per_minute(u);
    console.log(`${u.processes} processes, ${u.threads} threads, ${(u.ms / 1000).toFixed(1)} s: ` +
                `${m.cpu_ms.toFixed(1)} ms CPU and ${m.switches.toFixed(0)} switches a minute`);
    for (const [k, v] of Object.entries(u.by_kind))
      console.log(`  ${k.padEnd(12)} ${v.cpu_ms.toFixed(1).padStart(8)} ms ${String(v.switches).padStart(7)} switches`);
    console.log(format_threads(u));
  });
}
