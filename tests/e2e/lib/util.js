'use strict';
// Small helpers shared by the harness's parts, the scenarios and the benches:
// bounded polling, running a tool, a free or a claimed loopback port, the program's
// version, and the Exec value of a desktop entry.

const { execFile } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const k_repo = path.resolve(__dirname, '..', '..', '..');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `fn` until it gives a truthy value and gives that value; after
// `timeout_ms` it throws, naming `what` and the last value or error seen.
async function wait_for(what, fn, { timeout_ms = 15000, interval_ms = 100 } = {}) {
  const end = Date.now() + timeout_ms;
  let last;
  let last_error;
  for (;;) {
    try {
      last = await fn();
      last_error = undefined;
      if (last) return last;
    } catch (e) {
      last_error = e;
    }
    if (Date.now() >= end) {
      const seen = last_error ? `last error: ${last_error.message}` : `last value: ${JSON.stringify(last)}`;
      throw new Error(`timed out after ${timeout_ms} ms waiting for ${what} (${seen})`);
    }
    await sleep(interval_ms);
  }
}

// Runs a tool to its end (killed after `timeout_ms`); gives {code, stdout,
// stderr}. A failure throws unless `allow_fail`.
function run_tool(cmd, args, { env, timeout_ms = 10000, allow_fail = false } = {}) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { env, timeout: timeout_ms, maxBuffer: 16 << 20 }, (err, stdout, stderr) => {
      if (err && !allow_fail) {
        reject(new Error(`${cmd} ${args.join(' ')}: ${err.message} ${stderr}`.trim()));
        return;
      }
      resolve({ code: err ? (err.code ?? 1) : 0, stdout: String(stdout), stderr: String(stderr) });
    });
  });
}

// A loopback port free at the time of asking. Only for a port that must be
// closed, or for a server this process opens at once: handed to another
// process to listen on later, it can be taken in between (claim_port).
function free_port() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The kernel's range of ephemeral ports (what a listener on port 0 and an
// outgoing connection get), [low, high].
function ephemeral_range() {
  try {
    const [low, high] = fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
    if (low > 0 && high >= low) return [low, high];
  } catch { /* not Linux */ }
  return [32768, 60999];
}

const k_port_claims = path.join(os.tmpdir(), 'mirelkin-e2e-ports');

function pid_alive(pid) {
  try { process.kill(pid, 0); return true; } catch (e) { return e.code === 'EPERM'; }
}

function port_bindable(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(false));
    s.listen({ port, host: '127.0.0.1', exclusive: true }, () => s.close(() => resolve(true)));
  });
}

// A loopback port for a server that another process (the web engine's
// DevTools) will open later, when that process cannot be told to take a
// port of its own choosing: outside the kernel's ephemeral range, so that no
// listener on port 0 and no outgoing connection is given it in between; not
// bound now; and claimed, by a file in the temporary folder that names this
// process, against every other run of this harness on the machine (a claim
// whose process has ended is taken over). Gives { port, release() }.
async function claim_port() {
  const [low, high] = ephemeral_range();
  // Below the ephemeral range where there is room, else above it.
  const [from, to] = low - 1 >= 20000 ? [Math.max(10000, low - 20000), low - 1] : [high + 1, 65534];
  if (to <= from) throw new Error(`no port outside the ephemeral range ${low}-${high}`);
  fs.mkdirSync(k_port_claims, { recursive: true, mode: 0o1777 });
  const span = to - from + 1;
  const start = Math.floor(Math.random() * span);
  for (let i = 0; i < Math.min(span, 2000); i++) {
    const port = from + ((start + i) % span);
    const file = path.join(k_port_claims, String(port));
    let fd;
    try {
      fd = fs.openSync(file, 'wx');
    } catch (e) {
      if (e.code !== 'EEXIST') throw e;
      const owner = Number(fs.readFileSync(file, 'utf8').trim());
      if (owner && pid_alive(owner)) continue;
      fs.rmSync(file, { force: true });
      try { fd = fs.openSync(file, 'wx'); } catch { continue; }
    }
    fs.writeSync(fd, `${process.pid}\n`);
    fs.closeSync(fd);
    if (!(await port_bindable(port))) { fs.rmSync(file, { force: true }); continue; }
    return { port, release: () => fs.rmSync(file, { force: true }) };
  }
  throw new Error(`no free port to claim in ${from}-${to}`);
}

// The program's version: MIRELKIN_VERSION (the build sets it for every
// test), else the VERSION of project() in the root CMakeLists.txt.
function program_version() {
  if (process.env.MIRELKIN_VERSION) return process.env.MIRELKIN_VERSION;
  const text = fs.readFileSync(path.join(k_repo, 'CMakeLists.txt'), 'utf8');
  const m = /project\s*\(\s*mirelkin\b[^)]*?\bVERSION\s+([0-9][0-9A-Za-z.+-]*)/.exec(text);
  if (!m) throw new Error('no VERSION in project() of CMakeLists.txt (set MIRELKIN_VERSION)');
  return m[1];
}

// The arguments of a desktop entry's Exec value: items split at spaces,
// double-quoted items with backslash escapes of " ` $ and \.
function parse_exec(value) {
  const out = [];
  let i = 0;
  while (i < value.length) {
    if (value[i] === ' ') { i++; continue; }
    let item = '';
    if (value[i] === '"') {
      i++;
      while (i < value.length && value[i] !== '"') {
        if (value[i] === '\\' && i + 1 < value.length) i++;
        item += value[i++];
      }
      if (value[i] !== '"') throw new Error(`unterminated quote in Exec=${value}`);
      i++;
    } else {
      while (i < value.length && value[i] !== ' ') item += value[i++];
    }
    out.push(item);
  }
  return out;
}

module.exports = { k_repo, sleep, wait_for, run_tool, free_port, claim_port, program_version, parse_exec };
