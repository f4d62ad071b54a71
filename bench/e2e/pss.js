#!/usr/bin/env node
'use strict';
// Where the memory of a web-engine program goes: the proportional set size
// (PSS) of a process and all its descendants, read mapping by mapping from
// /proc/<pid>/smaps and summed by process kind and by mapping class, and the
// same split "tree-local": each resident page shared only among the tree's
// own mappings of it (from the page frames in /proc/<pid>/pagemap, as root),
// so that other programs on the machine using the same libraries do not
// lower the figure.
//
//   node bench/e2e/pss.js PID [--also TEXT]        prints the tables
//   require('./pss').pss_breakdown(pid, { also })  gives the numbers
//   require('./pss').pss_tree_kb(pid)              gives only the sum
//
// Process kinds come from the engine's --type= switch: browser (no switch:
// the main process; the Qt engine also runs its GPU thread there), renderer,
// zygote, gpu, utility, crashpad (the browser's crash handler, which leaves
// the process tree: `also` names a text its command line holds, such as the
// profile folder, to count it too), other.
//
// Mapping classes:
//   engine  libQt6WebEngineCore, or the browser's own executable (which
//           holds the engine in one piece)
//   qt      the other libQt6* libraries
//   gl      the GL stack: Mesa's drivers (…/dri/…, libgallium), libLLVM,
//           libGL*/libEGL*/libGLX*/libgbm/libglapi, ANGLE and SwiftShader
//   libs    every other shared library (a path with ".so")
//   files   every other mapped file: executables, fonts, the engine's .pak
//           and ICU data, snapshots
//   shm     shared memory: /dev/shm, memfd:, SYSV segments, /dev/zero, any
//           other shared mapping of a deleted file, shared anonymous memory
//   gpu     device mappings of a GPU (/dev/dri, /dev/nvidia*, …)
//   stack   [stack], and the mapping that holds the stack pointer of a
//           thread waiting in a system call (/proc/<pid>/task/<tid>/syscall;
//           the stack of a thread that is running goes to heap)
//   v8      in renderers only: anonymous memory inside a large anonymous
//           reservation that holds executable pieces (V8's code range) or,
//           at 64 MiB and more, read-only pieces (V8's pointer cage with its
//           read-only space, its sandbox and pointer tables)
//   pools   in renderers only: anonymous memory inside other anonymous
//           reservations of 1 GiB and more (PartitionAlloc's pools, Blink's
//           garbage-collected heap cage; where PartitionAlloc is also the
//           malloc, as in the system's browser, the renderer's malloc heap
//           is here too)
//   heap    [heap] and every other private anonymous mapping (malloc arenas,
//           allocator pools outside renderers, the software rasteriser's
//           buffers, the engine's caches)
//   other   what is left ([vdso], [vvar], …)
// An anonymous read-write mapping that starts where a library's read-write
// segment ends is that library's .bss and goes to the library's class.
// A "large anonymous reservation" is a run of anonymous mappings with no gap
// between them: the allocators reserve an inaccessible range and make pieces
// of it accessible, which shows as such a run.
const fs = require('node:fs');

const k_classes = ['engine', 'qt', 'gl', 'libs', 'files', 'heap', 'stack', 'v8', 'pools', 'shm', 'gpu', 'other'];
const k_kinds = ['browser', 'renderer', 'zygote', 'gpu', 'utility', 'crashpad', 'other'];
const k_gib = 1024 * 1024; // in kB
const k_mib = 1024;

const sum = (o) => Object.values(o).reduce((a, b) => a + b, 0);

function read(file) {
  try { return fs.readFileSync(file, 'utf8'); } catch { return null; }
}

// {pid: [child pids]} of every process now.
function children_map() {
  const children = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    const stat = read(`/proc/${d}/stat`);
    if (!stat) continue;
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(d));
  }
  return children;
}

// The engine's helpers rewrite their command line as one string, so the
// switches are looked for in the text.
function process_kind(cmdline, exe) {
  const type = /(?:^|[\0 ])--type=([^\0 ]+)/.exec(cmdline);
  if (!type) return { kind: /crashpad/.test(exe || '') ? 'crashpad' : 'browser', sub: '' };
  const sub = (/(?:^|[\0 ])--utility-sub-type=([^\0 ]+)/.exec(cmdline) || [])[1] || '';
  const t = type[1];
  if (t === 'gpu-process') return { kind: 'gpu', sub };
  if (['renderer', 'zygote', 'utility'].includes(t)) return { kind: t, sub };
  return { kind: 'other', sub: t };
}

// The stack pointers of the threads of `pid` that wait in a system call (a
// running thread shows none): BigInt addresses.
function stack_pointers(pid) {
  const out = [];
  let tasks = [];
  try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch { return out; }
  for (const t of tasks) {
    const s = read(`/proc/${pid}/task/${t}/syscall`);
    const f = s ? s.trim().split(' ') : [];
    if (f.length >= 9) out.push(BigInt(f[7]));
  }
  return out;
}

// The mappings of one process: [{start, end, perms, path, size_kb, pss_kb, rss_kb}];
// addresses as BigInt.
function parse_smaps(text) {
  const maps = [];
  let cur = null;
  for (const line of text.split('\n')) {
    const h = /^([0-9a-f]+)-([0-9a-f]+) (\S{4}) [0-9a-f]+ \S+ \d+ *(.*)$/.exec(line);
    if (h) {
      cur = { start: BigInt(`0x${h[1]}`), end: BigInt(`0x${h[2]}`), perms: h[3], path: h[4], size_kb: 0, pss_kb: 0, rss_kb: 0 };
      cur.size_kb = Number((cur.end - cur.start) / 1024n);
      maps.push(cur);
      continue;
    }
    if (cur && line.startsWith('Pss:')) cur.pss_kb = Number(/(\d+)/.exec(line)[1]);
    else if (cur && line.startsWith('Rss:')) cur.rss_kb = Number(/(\d+)/.exec(line)[1]);
  }
  return maps;
}

function file_class(m, exe) {
  const p = m.path;
  if (/^\/dev\/shm\/|^\/memfd:|^\/SYSV|^\/dev\/zero|^\/\[aio\]/.test(p) || (m.perms[3] === 's' && / \(deleted\)$/.test(p)))
    return 'shm';
  if (/^\/dev\/(dri|nvidia|mali|kgsl)/.test(p)) return 'gpu';
  if (/libQt6WebEngineCore\.so/.test(p) || (p === exe && /\/(chromium|chrome)$/.test(p))) return 'engine';
  if (/\/libQt6[^/]*\.so/.test(p)) return 'qt';
  if (/\/dri\/|libLLVM|libgallium|libGL|libEGL|libgbm|libglapi|libvulkan|swiftshader|libGLESv2/.test(p)) return 'gl';
  if (/\.so(\.|$| )/.test(p)) return 'libs';
  return 'files';
}

// Classifies every mapping of one process; gives {class: kB}. `total_kb` is
// the process's PSS from smaps_rollup: smaps rounds each mapping's share down
// to a whole kB, which over a few thousand shared mappings loses megabytes,
// so the difference is spread over the classes by their count of shared
// mappings (a mapping of private pages only is exact).
function classify(maps, kind, exe, sps = [], total_kb = null) {
  const out = Object.fromEntries(k_classes.map((c) => [c, 0]));
  // Runs of anonymous mappings with no gap between them.
  const run_of = new Array(maps.length);
  const runs = [];
  for (let i = 0; i < maps.length; i++) {
    if (maps[i].path !== '') continue;
    const prev = i > 0 ? maps[i - 1] : null;
    if (prev && prev.path === '' && prev.end === maps[i].start) run_of[i] = run_of[i - 1];
    else { run_of[i] = runs.length; runs.push({ size_kb: 0, exec: false, ro: false }); }
    const r = runs[run_of[i]];
    r.size_kb += maps[i].size_kb;
    if (maps[i].perms[2] === 'x') r.exec = true;
    if (maps[i].perms.startsWith('r-')) r.ro = true;
  }
  const cls = new Array(maps.length);
  for (let i = 0; i < maps.length; i++) {
    const m = maps[i];
    const prev = i > 0 ? maps[i - 1] : null;
    let c;
    if (m.path === '[heap]') c = 'heap';
    else if (m.path.startsWith('[stack') || sps.some((sp) => sp >= m.start && sp < m.end)) c = 'stack';
    else if (m.path.startsWith('[anon_shmem') || m.path.startsWith('[anon:')) c = m.perms[3] === 's' ? 'shm' : 'heap';
    else if (m.path.startsWith('[')) c = 'other';
    else if (m.path !== '') c = file_class(m, exe);
    else if (prev && prev.end === m.start && prev.path.startsWith('/') && prev.perms === 'rw-p' && m.perms === 'rw-p' &&
             ['engine', 'qt', 'gl', 'libs', 'files'].includes(cls[i - 1])) c = cls[i - 1]; // .bss
    else if (m.perms[3] === 's') c = 'shm';
    else if (kind === 'renderer') {
      const r = runs[run_of[i]];
      if (r.exec || (r.ro && r.size_kb >= 64 * k_mib)) c = 'v8';
      else if (r.size_kb >= k_gib) c = 'pools';
      else c = 'heap';
    } else c = 'heap';
    cls[i] = c;
    out[c] += m.pss_kb;
  }
  const lost = total_kb === null ? 0 : total_kb - Object.values(out).reduce((a, b) => a + b, 0);
  const shared = maps.map((m) => (m.pss_kb < m.rss_kb ? 1 : 0));
  const n = shared.reduce((a, b) => a + b, 0);
  if (lost > 0 && n > 0) maps.forEach((m, i) => { out[cls[i]] += (lost * shared[i]) / n; });
  return { pss: out, cls };
}

// The page frames of a process's resident pages, per mapping (an array of
// frame numbers, or null for a mapping with nothing resident); null when the
// frames cannot be read (they read as 0 without CAP_SYS_ADMIN).
function resident_frames(pid, maps) {
  let fd;
  try { fd = fs.openSync(`/proc/${pid}/pagemap`, 'r'); } catch { return null; }
  const chunk = 65536; // pages per read
  const buf = Buffer.alloc(chunk * 8);
  try {
    return maps.map((m) => {
      if (!m.rss_kb) return null;
      const out = [];
      const first = Number(m.start / 4096n);
      const pages = Number((m.end - m.start) / 4096n);
      for (let done = 0; done < pages; done += chunk) {
        const n = Math.min(chunk, pages - done);
        const got = fs.readSync(fd, buf, 0, n * 8, (first + done) * 8) / 8;
        for (let i = 0; i < got; i++) {
          const hi = buf.readUInt32LE(i * 8 + 4);
          if (!(hi & 0x80000000)) continue; // not present (or swapped)
          const pfn = (hi & 0x7fffff) * 2 ** 32 + buf.readUInt32LE(i * 8);
          if (pfn === 0) throw new Error('no page frame numbers');
          out.push(pfn);
        }
      }
      return out;
    });
  } catch {
    return null;
  } finally {
    fs.closeSync(fd);
  }
}

// PSS as if the tree's processes were alone on the machine: each resident
// page the tree maps is split among the tree's own mappings of it only, so
// other programs using the same libraries (or the display server sharing a
// segment) do not lower the figure. Sets `tree` ({class: kB}) on each entry
// of `procs`; false when the page frames could not be read.
function tree_local(procs) {
  const count = new Map();
  for (const p of procs) {
    p.frames = resident_frames(p.pid, p.maps);
    if (!p.frames) return false;
    for (const f of p.frames) for (const pfn of f || []) count.set(pfn, (count.get(pfn) || 0) + 1);
  }
  for (const p of procs) {
    p.tree = Object.fromEntries(k_classes.map((c) => [c, 0]));
    p.frames.forEach((f, i) => {
      let kb = 0;
      for (const pfn of f || []) kb += 4 / count.get(pfn);
      p.tree[p.cls[i]] += kb;
    });
    p.frames = null;
  }
  return true;
}

// The processes of the tree under `root_pid`, and with `also` every other
// process whose command line holds that text (not this one): [pid].
function tree_pids(root_pid, also) {
  const children = children_map();
  const pids = [];
  const walk = (pid, depth) => {
    if (depth > 64 || pids.includes(pid)) return;
    pids.push(pid);
    for (const c of children.get(pid) || []) walk(c, depth + 1);
  };
  walk(root_pid, 0);
  if (also) {
    for (const list of children.values()) {
      for (const pid of list) {
        if (pids.includes(pid) || pid === process.pid) continue;
        const cmd = read(`/proc/${pid}/cmdline`);
        if (cmd && cmd.includes(also)) pids.push(pid);
      }
    }
  }
  return pids;
}

// Every process of the tree under `root_pid` (and, with `also`, every other
// process whose command line holds that text), with its PSS by class, and
// (unless `tree` is false) the tree-local PSS of tree_local() beside it:
//   { kb, tree_kb, processes: [{pid, kind, sub, exe, kb, classes, tree_kb, tree}],
//     by_kind: {kind: {kb, tree_kb, processes, classes, tree}}, by_class, tree_by_class }
// (tree_kb and tree are null where the page frames could not be read).
function pss_breakdown(root_pid, { also, tree = true } = {}) {
  const pids = tree_pids(root_pid, also);
  const processes = [];
  for (const pid of pids) {
    const cmd = read(`/proc/${pid}/cmdline`);
    const smaps = read(`/proc/${pid}/smaps`);
    const rollup = read(`/proc/${pid}/smaps_rollup`);
    if (cmd === null || smaps === null || rollup === null) continue; // ended meanwhile
    const total = /^Pss:\s+(\d+) kB/m.exec(rollup);
    let exe = null;
    try { exe = fs.readlinkSync(`/proc/${pid}/exe`); } catch { /* gone */ }
    const { kind, sub } = process_kind(cmd, exe);
    const maps = parse_smaps(smaps);
    const { pss, cls } = classify(maps, kind, exe, stack_pointers(pid), total ? Number(total[1]) : null);
    processes.push({ pid, kind, sub, exe, kb: sum(pss), classes: pss, maps, cls, tree: null, tree_kb: null });
  }
  const have_tree = tree && tree_local(processes);
  const zero = () => Object.fromEntries(k_classes.map((c) => [c, 0]));
  const by_kind = {};
  const by_class = zero();
  const tree_by_class = have_tree ? zero() : null;
  for (const p of processes) {
    delete p.maps;
    delete p.cls;
    if (have_tree) p.tree_kb = sum(p.tree);
    else p.tree = null;
    const k = (by_kind[p.kind] ||= { kb: 0, tree_kb: have_tree ? 0 : null, processes: 0, classes: zero(),
                                     tree: have_tree ? zero() : null });
    k.kb += p.kb;
    k.processes += 1;
    if (have_tree) k.tree_kb += p.tree_kb;
    for (const c of k_classes) {
      k.classes[c] += p.classes[c];
      by_class[c] += p.classes[c];
      if (have_tree) { k.tree[c] += p.tree[c]; tree_by_class[c] += p.tree[c]; }
    }
  }
  return { root_pid, kb: sum(by_class), tree_kb: have_tree ? sum(tree_by_class) : null, processes, by_kind,
           by_class, tree_by_class };
}

const mib = (kb) => (kb / 1024).toFixed(1);

// The breakdown as a table: a row per process kind, a column per class, MiB;
// `tree` shows the tree-local PSS instead.
function format_breakdown(b, title = `PSS of ${b.root_pid} and its descendants`, { tree = false } = {}) {
  const w = 7;
  const what = tree ? 'tree-local PSS' : 'PSS';
  if (tree && b.tree_kb === null) return `${title}: no ${what} (page frames unreadable)`;
  const head = `  ${'MiB'.padEnd(14)}${'total'.padStart(w)}${k_classes.map((c) => c.padStart(w)).join('')}`;
  const lines = [`${title}: ${what} ${mib(tree ? b.tree_kb : b.kb)} MiB in ${b.processes.length} processes`, head];
  const row = (name, kb, classes) =>
    `  ${name.padEnd(14)}${mib(kb).padStart(w)}${k_classes.map((c) => mib(classes[c]).padStart(w)).join('')}`;
  for (const k of k_kinds) {
    const x = b.by_kind[k];
    if (x) lines.push(row(`${k} (${x.processes})`, tree ? x.tree_kb : x.kb, tree ? x.tree : x.classes));
  }
  lines.push(row('all', tree ? b.tree_kb : b.kb, tree ? b.tree_by_class : b.by_class));
  return lines.join('\n');
}

// The summed PSS (kB) of a process and all its descendants, from each one's
// smaps_rollup: {kb, processes}.
function pss_tree_kb(root_pid) {
  const children = children_map();
  let total = 0;
  let count = 0;
  const walk = (pid) => {
    const s = read(`/proc/${pid}/smaps_rollup`);
    const m = s && /^Pss:\s+(\d+) kB/m.exec(s);
    if (m) { total += Number(m[1]); count += 1; }
    for (const c of children.get(pid) || []) walk(c);
  };
  walk(root_pid);
  return { kb: total, processes: count };
}

module.exports = { pss_breakdown, pss_tree_kb, format_breakdown, tree_pids, k_classes, k_kinds };

if (require.main === module) {
  const argv = process.argv.slice(2);
  const pid = Number(argv[0]);
  if (!Number.isInteger(pid) || pid <= 0) {
    process.stderr.write('usage: pss.js PID [--also TEXT]\n');
    process.exit(2);
  }
  const i = argv.indexOf('--also');
  const b = pss_breakdown(pid, { also: i > 0 ? argv[i + 1] : undefined });
  console.log(format_breakdown(b));
  console.log(format_breakdown(b, undefined, { tree: true }));
  console.log('  processes (PSS, tree-local PSS):');
  for (const p of b.processes) {
    console.log(`    ${String(p.pid).padStart(7)} ${p.kind.padEnd(9)} ${mib(p.kb).padStart(7)} ` +
                `${p.tree_kb === null ? '' : mib(p.tree_kb).padStart(7)} MiB  ${p.sub || ''}`);
  }
}
