'use strict';
// The processes of one run: each started here, its output kept in a log file
// and in memory, and each ended here by its PID (or by its own process group
// when it was started detached, as the program is).

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

// A child process with its output kept in a log file and in memory.
class Child {
  constructor(name, proc, log_file, { group = false } = {}) {
    this.name = name;
    this.proc = proc;
    this.pid = proc.pid;
    this.log_file = log_file;
    this.group = group; // it leads a process group of its own
    this.output = '';
    this.exit = null; // {code, signal}
    // How the run ends it; by default kill() (see Children.stop_all).
    this.stop = null;
    this.exited = new Promise((resolve) => {
      proc.on('exit', (code, signal) => { this.exit = { code, signal }; resolve(this.exit); });
      proc.on('error', (e) => { this.output += `\n[spawn error] ${e.message}\n`; this.exit = { code: null, signal: null, error: e }; resolve(this.exit); });
    });
    const sink = log_file ? fs.createWriteStream(log_file, { flags: 'a' }) : null;
    const take = (d) => {
      const s = String(d);
      if (this.output.length < 4 << 20) this.output += s;
      if (sink) sink.write(s);
    };
    if (proc.stdout) proc.stdout.on('data', take);
    if (proc.stderr) proc.stderr.on('data', take);
  }

  running() { return this.exit === null; }

  async wait_exit(timeout_ms) {
    let timer;
    const t = new Promise((r) => { timer = setTimeout(() => r(null), timeout_ms); });
    const done = await Promise.race([this.exited, t]);
    clearTimeout(timer);
    return done;
  }

  // SIGTERM, then SIGKILL after `grace_ms`; `group` ends the process group
  // that the child leads (it was started detached, so the group is its own).
  async kill({ grace_ms = 3000, group = false } = {}) {
    if (!this.running()) return this.exit;
    const target = group ? -this.pid : this.pid;
    try { process.kill(target, 'SIGTERM'); } catch { /* gone */ }
    const done = await this.wait_exit(grace_ms);
    if (done) {
      if (group) { try { process.kill(-this.pid, 'SIGKILL'); } catch { /* group empty */ } }
      return done;
    }
    try { process.kill(target, 'SIGKILL'); } catch { /* gone */ }
    return this.wait_exit(2000);
  }
}

// Every process a run started, in start order, with their logs in `log_dir`.
class Children {
  constructor(log_dir) {
    this.log_dir = log_dir;
    this.list = [];
  }

  // Starts `cmd`; its output goes to <log_dir>/<name>.log. A detached child
  // leads a process group of its own and is ended with its group.
  spawn(name, cmd, args, { env, detached = false, stdin = 'ignore' } = {}) {
    const proc = spawn(cmd, args, { env, detached, stdio: [stdin, 'pipe', 'pipe'] });
    const c = new Child(name, proc, path.join(this.log_dir, `${name}.log`), { group: detached });
    this.list.push(c);
    return c;
  }

  // Ends every child still running, newest first.
  async stop_all() {
    for (const c of [...this.list].reverse()) {
      if (!c.running()) continue;
      if (c.stop) await c.stop();
      else await c.kill({ group: c.group });
    }
  }
}

// Ends, by PID, what a started process left behind detached from its group
// (the engine's crash handler): processes whose command line names `root`,
// other than this one and the PIDs in `keep`.
function kill_strays(root, keep) {
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d) || Number(d) === process.pid || keep.has(Number(d))) continue;
    let cmd;
    try { cmd = fs.readFileSync(`/proc/${d}/cmdline`, 'utf8'); } catch { continue; }
    if (cmd.includes(root)) {
      try { process.kill(Number(d), 'SIGKILL'); } catch { /* gone */ }
    }
  }
}

module.exports = { Child, Children, kill_strays };
