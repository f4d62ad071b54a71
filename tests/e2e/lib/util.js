'use strict';
// Small helpers shared by the harness's parts, the scenarios and the benches:
// bounded polling, running a tool, a free loopback port, the program's
// version, and the Exec value of a desktop entry.

const { execFile } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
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

module.exports = { k_repo, sleep, wait_for, run_tool, free_port, program_version, parse_exec };
