'use strict';
// One run of the real program for end-to-end tests: its own X display, window
// manager, tray host, session bus with a recording notification server, the
// local site, a temporary HOME and runtime folder, and the program itself with
// the engine pointed at the local site. Every process is started here and is
// ended here by its PID; every wait is bounded.

const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { Cdp, list_targets } = require('./cdp');

const k_repo = path.resolve(__dirname, '..', '..', '..');
const k_site_script = path.join(k_repo, 'tests', 'site', 'server.js');
const k_fake_bus = path.join(__dirname, 'fake_desktop_bus.py');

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

function program_path() {
  const p = process.env.MIRELKIN_PROGRAM || path.join(k_repo, 'build', 'src', 'mirelkin');
  if (!fs.existsSync(p)) throw new Error(`the program is not built: ${p} (set MIRELKIN_PROGRAM)`);
  return p;
}

// A child process with its output kept in a log file and in memory.
class Child {
  constructor(name, proc, log_file) {
    this.name = name;
    this.proc = proc;
    this.pid = proc.pid;
    this.log_file = log_file;
    this.output = '';
    this.exit = null; // {code, signal}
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
    const t = sleep(timeout_ms).then(() => null);
    return Promise.race([this.exited, t]);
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

class Run {
  // opts: tray 'xembed' (trayer) | 'sni' (status notifier over D-Bus) | 'none';
  //       args: program arguments; name: used for the temporary folder;
  //       wm: start a window manager (default true).
  constructor(opts = {}) {
    this.opts = { tray: 'xembed', args: [], name: 'run', wm: true, ...opts };
    this.children = [];
    this.cdp_cache = new Map();
  }

  log_path(name) { return path.join(this.root, 'logs', name); }

  spawn_child(name, cmd, args, { env = this.env, detached = false, stdin = 'ignore' } = {}) {
    const proc = spawn(cmd, args, { env, detached, stdio: [stdin, 'pipe', 'pipe'] });
    const c = new Child(name, proc, this.log_path(`${name}.log`));
    this.children.push(c);
    return c;
  }

  async start() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), `mirelkin-e2e-${this.opts.name}-`));
    for (const d of ['logs', 'home/Downloads', 'home/.config', 'home/.local/share', 'home/.cache', 'bin', 'site'])
      fs.mkdirSync(path.join(this.root, d), { recursive: true });
    this.home = path.join(this.root, 'home');
    this.downloads = path.join(this.home, 'Downloads');
    this.runtime_dir = path.join(this.root, 'runtime');
    fs.mkdirSync(this.runtime_dir, { mode: 0o700 });
    this.opener_log = path.join(this.root, 'logs', 'opener.tsv');
    this.notify_log = path.join(this.root, 'logs', 'notifications.jsonl');
    this.tray_log = path.join(this.root, 'logs', 'tray-items.jsonl');
    fs.writeFileSync(this.opener_log, '');
    fs.writeFileSync(this.notify_log, '');
    fs.writeFileSync(this.tray_log, '');
    // The opener: records its arguments, one call per line, tab-separated,
    // and which process started it (the program's own opener starts it
    // directly; anything else would not be the program's).
    this.opener_parents_log = path.join(this.root, 'logs', 'opener-parents.txt');
    fs.writeFileSync(this.opener_parents_log, '');
    const stub = `#!/bin/sh\n{ first=1; for a in "$@"; do if [ $first = 1 ]; then first=0; else printf '\\t'; fi; printf '%s' "$a"; done; printf '\\n'; } >> '${this.opener_log}'\necho "$PPID" >> '${this.opener_parents_log}'\nexit 0\n`;
    for (const name of ['xdg-open', 'gio', 'kde-open', 'gnome-open', 'x-www-browser', 'sensible-browser']) {
      fs.writeFileSync(path.join(this.root, 'bin', name), stub, { mode: 0o755 });
    }
    this.base_env = {
      PATH: `${path.join(this.root, 'bin')}:${process.env.PATH || '/usr/bin:/bin'}`,
      HOME: this.home,
      USER: process.env.USER || 'root',
      LANG: 'C.UTF-8',
      LC_ALL: 'C.UTF-8',
      XDG_RUNTIME_DIR: this.runtime_dir,
      XDG_CONFIG_HOME: path.join(this.home, '.config'),
      XDG_DATA_HOME: path.join(this.home, '.local', 'share'),
      XDG_CACHE_HOME: path.join(this.home, '.cache'),
      TMPDIR: process.env.TMPDIR || '/tmp',
    };
    this.env = { ...this.base_env };
    try {
      await this.start_x();
      await this.start_bus();
      if (this.opts.tray === 'xembed') await this.start_trayer();
      await this.start_site();
      if (this.before_program) await this.before_program(this);
      this.devtools_port = await free_port();
      if (this.opts.launch !== false) await this.start_program();
    } catch (e) {
      e.message += `\n${this.describe()}`;
      throw e;
    }
    return this;
  }

  async start_x() {
    // -displayfd picks a free display number and writes it to fd 3.
    const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${this.opts.screen || '1600x1000'}x24`, '-nolisten', 'tcp', '-noreset'],
                       { env: this.env, stdio: ['ignore', 'pipe', 'pipe', 'pipe'] });
    const x = new Child('xvfb', proc, this.log_path('xvfb.log'));
    this.children.push(x);
    let got = '';
    const display = await Promise.race([
      new Promise((resolve) => proc.stdio[3].on('data', (d) => {
        got += String(d);
        if (got.includes('\n')) resolve(got.trim());
      })),
      sleep(15000).then(() => null),
      x.exited.then(() => null),
    ]);
    if (!display) throw new Error(`Xvfb did not start: ${x.output}`);
    this.display = `:${display}`;
    this.env.DISPLAY = this.display;
    this.base_env.DISPLAY = this.display;
    if (this.opts.wm) {
      this.spawn_child('openbox', 'openbox', ['--sm-disable']);
      await wait_for('the window manager', async () => {
        const r = await run_tool('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: this.env, allow_fail: true });
        return /window id/.test(r.stdout);
      }, { timeout_ms: 15000 });
    }
  }

  async start_bus() {
    const bus = this.spawn_child('dbus', 'dbus-daemon', ['--session', '--nofork', '--nopidfile',
      `--address=unix:path=${path.join(this.runtime_dir, 'bus')}`, '--print-address=1']);
    const addr = await wait_for('the session bus address', () => {
      const m = /^(unix:[^\n]+)\n/m.exec(bus.output);
      if (!bus.running()) throw new Error(`dbus-daemon ended: ${bus.output}`);
      return m && m[1];
    }, { timeout_ms: 10000 });
    this.env.DBUS_SESSION_BUS_ADDRESS = addr;
    const ready = path.join(this.root, 'logs', 'bus-ready');
    const args = [k_fake_bus, '--log', this.notify_log, '--ready', ready];
    if (this.opts.tray === 'sni') args.push('--tray-log', this.tray_log);
    const fake = this.spawn_child('fake-bus', '/usr/bin/python3', args);
    await wait_for('the fake notification server', () => {
      if (!fake.running()) throw new Error(`fake bus ended: ${fake.output}`);
      return fs.existsSync(ready);
    }, { timeout_ms: 10000 });
  }

  async start_trayer() {
    this.trayer = this.spawn_child('trayer', 'trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request',
      '--height', '32', '--SetDockType', 'true', '--SetPartialStrut', 'false', '--expand', 'true',
      '--transparent', 'false', '--tint', '0x333333']);
    await wait_for('the tray host', async () => {
      if (!this.trayer.running()) throw new Error(`trayer ended: ${this.trayer.output}`);
      const r = await run_tool('xdotool', ['search', '--pid', String(this.trayer.pid)], { env: this.env, allow_fail: true });
      return r.stdout.trim() !== '';
    }, { timeout_ms: 10000 });
  }

  async start_site() {
    const site = this.spawn_child('site', process.execPath,
      [k_site_script, '--port', '0', '--dir', path.join(this.root, 'site'),
       '--host', process.env.MIRELKIN_SITE_HOST || 'mirelkin.test', '--exit-on-stdin-close'], { stdin: 'pipe' });
    this.site_child = site;
    this.site = await wait_for('the local site', () => {
      if (!site.running()) throw new Error(`site ended: ${site.output}`);
      const m = /^READY (.*)$/m.exec(site.output);
      return m && JSON.parse(m[1]);
    }, { timeout_ms: 15000 });
    this.site_host = this.site.host;
    this.site_origin = `https://${this.site_host}`;
  }

  engine_flags() {
    const p = this.site.port;
    const hosts = [this.site_host, ...this.site.linkHosts];
    const rules = [...hosts.map((h) => `MAP ${h} 127.0.0.1:${p}`), 'MAP * ~NOTFOUND', 'EXCLUDE 127.0.0.1'].join(', ');
    return `"--host-resolver-rules=${rules}" --ignore-certificate-errors-spki-list=${this.site.spki}`;
  }

  program_env() {
    return { ...this.env, QTWEBENGINE_CHROMIUM_FLAGS: this.engine_flags(),
             QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${this.devtools_port}`, QT_QPA_PLATFORM: 'xcb',
             ...(this.opts.extra_env || {}) };
  }

  first_address() {
    return `https://${this.site_host}/app?app=linux&appv=1.0.1`;
  }

  // The browser used for comparison in the benchmarks: the same site in an
  // app window, with the same resolver rules and certificate pin.
  chromium_args() {
    const p = this.site.port;
    const hosts = [this.site_host, ...this.site.linkHosts];
    const rules = [...hosts.map((h) => `MAP ${h} 127.0.0.1:${p}`), 'MAP * ~NOTFOUND', 'EXCLUDE 127.0.0.1'].join(', ');
    const profile = path.join(this.root_profile || this.root, 'chromium-profile');
    fs.mkdirSync(profile, { recursive: true });
    const args = [`--app=${this.first_address()}`, `--user-data-dir=${profile}`,
                  `--remote-debugging-port=${this.devtools_port}`, '--remote-debugging-address=127.0.0.1',
                  `--host-resolver-rules=${rules}`, `--ignore-certificate-errors-spki-list=${this.site.spki}`,
                  '--disable-background-networking', '--disable-component-update', '--no-first-run',
                  '--disable-sync', '--no-default-browser-check', '--password-store=basic',
                  '--window-size=1280,820', ...(this.opts.browser_flags || [])];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    return args;
  }

  // A fresh user (HOME, runtime folder, DevTools port) for the next start,
  // so that a start is cold: no profile, no cache, no running copy.
  async fresh_user(tag) {
    const base = path.join(this.root, `user-${tag}`);
    for (const d of ['home/Downloads', 'home/.config', 'home/.local/share', 'home/.cache'])
      fs.mkdirSync(path.join(base, d), { recursive: true });
    fs.mkdirSync(path.join(base, 'runtime'), { mode: 0o700 });
    this.home = path.join(base, 'home');
    this.downloads = path.join(this.home, 'Downloads');
    this.runtime_dir = path.join(base, 'runtime');
    Object.assign(this.env, { HOME: this.home, XDG_RUNTIME_DIR: this.runtime_dir,
                              XDG_CONFIG_HOME: path.join(this.home, '.config'),
                              XDG_DATA_HOME: path.join(this.home, '.local', 'share'),
                              XDG_CACHE_HOME: path.join(this.home, '.cache') });
    this.devtools_port = await free_port();
    this.root_profile = base;
  }

  async stop_program() {
    for (const c of this.cdp_cache.values()) c.close();
    this.cdp_cache.clear();
    if (this.program) await this.program.kill({ group: true });
    this.kill_strays();
  }

  // Helpers that a started process detached from its group (the browser's
  // crash handler) still name this run's folder on their command line.
  kill_strays() {
    if (!this.root) return;
    for (const d of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(d) || Number(d) === process.pid) continue;
      let cmd;
      try { cmd = fs.readFileSync(`/proc/${d}/cmdline`, 'utf8'); } catch { continue; }
      if (cmd.includes(this.root) && !this.children.some((c) => c.pid === Number(d) && c.running() &&
                                                             c !== this.program)) {
        try { process.kill(Number(d), 'SIGKILL'); } catch { /* gone */ }
      }
    }
  }

  // Starts the program again for the same user (after it ended or was
  // killed), with other arguments.
  async relaunch(args = this.opts.args) {
    for (const c of this.cdp_cache.values()) c.close();
    this.cdp_cache.clear();
    this.opts.args = args;
    this.devtools_port = await free_port();
    await this.start_program();
  }

  async start_program() {
    this.started_at = Date.now();
    if (this.opts.launcher === 'chromium') {
      this.program_file = 'chromium';
      this.program = this.spawn_child('program', 'chromium', this.chromium_args(), { env: this.env, detached: true });
    } else {
      this.program_file = this.opts.program || program_path();
      this.program = this.spawn_child('program', this.program_file, this.opts.args, { env: this.program_env(), detached: true });
    }
    const need_rail = this.opts.launcher !== 'chromium';
    await wait_for('the program\'s DevTools endpoint with the site view', async () => {
      if (!this.program.running()) throw new Error(`the program ended ${JSON.stringify(this.program.exit)}: ${this.program.output.slice(-4000)}`);
      const t = await list_targets(this.devtools_port);
      return t.some((x) => this.is_site_url(x.url)) && (!need_rail || t.some((x) => this.is_rail_url(x.url)));
    }, { timeout_ms: 30000, interval_ms: 50 });
    // The target shows the address it is loading while the view may still
    // hold its first empty document: wait for the site's own document.
    const site = await this.site_view();
    await wait_for('the site view\'s first page', async () => {
      const [href, state] = await site.eval('[location.href, document.readyState]');
      return this.is_site_url(href) && state === 'complete';
    }, { timeout_ms: 30000, interval_ms: 50 });
  }

  // A second launch with the same user environment; gives its exit status.
  async second_launch(args = [], timeout_ms = 20000) {
    const c = this.spawn_child(`second-${Date.now()}`, this.program_file, args, { env: this.program_env(), detached: true });
    const r = await c.wait_exit(timeout_ms);
    if (!r) {
      await c.kill({ group: true });
      throw new Error(`the second launch did not end within ${timeout_ms} ms: ${c.output}`);
    }
    return { ...r, output: c.output };
  }

  is_site_url(u) { return u.startsWith(`https://${this.site_host}/`) || u.startsWith(`http://${this.site_host}/`); }
  is_rail_url(u) { return /rail\.html/.test(u) && !/^https?:/.test(u); }

  async targets() { return list_targets(this.devtools_port); }

  async cdp_for(pred, what, timeout_ms = 15000) {
    const t = await wait_for(what, async () => (await this.targets()).find(pred), { timeout_ms });
    const cached = this.cdp_cache.get(t.id);
    if (cached && !cached.closed) return cached;
    const c = await Cdp.connect(t);
    this.cdp_cache.set(t.id, c);
    return c;
  }

  site_view() { return this.cdp_for((t) => this.is_site_url(t.url), 'the site view'); }
  rail_view() { return this.cdp_for((t) => this.is_rail_url(t.url), 'the rail view'); }
  link_view(host_path) {
    return this.cdp_for((t) => t.url.includes(host_path) && !this.is_site_url(t.url) && !this.is_rail_url(t.url),
                        `a link view on ${host_path}`);
  }

  // ---- the local site's control API -------------------------------------
  async control(pathname, body) {
    const https = require('node:https');
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
    return new Promise((resolve, reject) => {
      const req = https.request({ host: '127.0.0.1', port: this.site.port, path: pathname,
                                  method: data ? 'POST' : 'GET', servername: this.site_host,
                                  headers: { host: this.site_host, 'x-test-token': this.site.token,
                                             'content-type': 'application/json',
                                             ...(data ? { 'content-length': data.length } : {}) },
                                  rejectUnauthorized: false, timeout: 5000 }, (res) => {
        let s = '';
        res.on('data', (c) => { s += c; });
        res.on('end', () => { try { resolve(JSON.parse(s)); } catch (e) { reject(e); } });
      });
      req.on('timeout', () => req.destroy(new Error(`control ${pathname} timed out`)));
      req.on('error', reject);
      if (data) req.write(data);
      req.end();
    });
  }
  async site_log() { return (await this.control('/__test/log')).log; }

  // ---- what the desktop saw ---------------------------------------------
  notifications() {
    return fs.readFileSync(this.notify_log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
      .filter((r) => r.kind === 'notify');
  }
  opener_calls() {
    return fs.readFileSync(this.opener_log, 'utf8').split('\n').filter(Boolean).map((l) => l.split('\t'));
  }
  // The process that started each opener call, in order.
  opener_parents() {
    return fs.readFileSync(this.opener_parents_log, 'utf8').split('\n').filter(Boolean).map(Number);
  }
  tray_items() {
    return fs.readFileSync(this.tray_log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  }

  // ---- X11 ---------------------------------------------------------------
  async x(cmd, args, opts) { return run_tool(cmd, args, { env: this.env, ...opts }); }

  // The program's top-level window titled exactly `title`.
  async main_window(title = 'Mirelkin') {
    return wait_for(`the window "${title}"`, async () => {
      const r = await this.x('xdotool', ['search', '--all', '--pid', String(this.program.pid), '--name', `^${title}$`],
                             { allow_fail: true });
      const ids = r.stdout.split('\n').filter(Boolean);
      // The window manager's frame is not the program's; prefer a window
      // that is (or was) a real client with a WM_CLASS.
      for (const id of ids) {
        const p = await this.x('xprop', ['-id', id, 'WM_CLASS', 'WM_NAME'], { allow_fail: true });
        if (/WM_CLASS\(STRING\)/.test(p.stdout)) return id;
      }
      return ids[0];
    }, { timeout_ms: 15000 });
  }

  // Shown top-level windows of the program with that title; the tray icon's
  // own small embedded window (which carries the same title) is left out.
  async shown_windows_named(title) {
    const r = await this.x('xdotool', ['search', '--onlyvisible', '--pid', String(this.program.pid), '--name', `^${title}$`],
                           { allow_fail: true });
    const out = [];
    for (const id of r.stdout.split('\n').filter(Boolean)) {
      const st = await this.window_state(id);
      if (st.width >= 200 && st.height >= 200) out.push(id);
    }
    return out;
  }

  async window_state(id) {
    const r = await this.x('xwininfo', ['-id', id], { allow_fail: true });
    const m = /Map State:\s+(\w+)/.exec(r.stdout);
    const w = /Width:\s+(\d+)/.exec(r.stdout);
    const h = /Height:\s+(\d+)/.exec(r.stdout);
    return { map: m ? m[1] : 'unknown', width: w ? Number(w[1]) : NaN, height: h ? Number(h[1]) : NaN };
  }
  async window_viewable(id) { return (await this.window_state(id)).map === 'IsViewable'; }
  async window_name(id) {
    const r = await this.x('xprop', ['-id', id, '_NET_WM_NAME', 'WM_NAME'], { allow_fail: true });
    const m = /_NET_WM_NAME\(UTF8_STRING\) = "(.*)"/.exec(r.stdout) || /WM_NAME\(\w+\) = "(.*)"/.exec(r.stdout);
    return m ? m[1] : null;
  }
  async close_window(id) { await this.x('wmctrl', ['-i', '-c', id]); }
  async resize_window(id, w, h) { await this.x('xdotool', ['windowsize', id, String(w), String(h)]); }

  // The tray icon: the program's window embedded in the tray host.
  async tray_icon_point() {
    return wait_for('the tray icon in the tray host', async () => {
      const tr = await this.x('xdotool', ['search', '--pid', String(this.trayer.pid)], { allow_fail: true });
      for (const tid of tr.stdout.split('\n').filter(Boolean)) {
        const tree = await this.x('xwininfo', ['-tree', '-id', tid], { allow_fail: true });
        // Children lines: 0x... "name": ("res" "class")  22x22+5+5  +1571+5
        const re = /^\s+(0x[0-9a-f]+)\s.*?\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$/gm;
        let m;
        const found = [];
        while ((m = re.exec(tree.stdout))) {
          const [, id, w, h, ax, ay] = m;
          if (Number(w) >= 8 && Number(w) <= 128 && Number(h) >= 8 && Number(h) <= 128)
            found.push({ id, x: Number(ax) + Number(w) / 2, y: Number(ay) + Number(h) / 2, w: Number(w), h: Number(h) });
        }
        if (found.length) return found[found.length - 1];
      }
      return null;
    }, { timeout_ms: 15000 });
  }

  async click_tray(button = 1) {
    const p = await this.tray_icon_point();
    // (--sync would wait forever when the pointer is already there.)
    await this.x('xdotool', ['mousemove', String(Math.round(p.x)), String(Math.round(p.y)), 'sleep', '0.1',
                             'click', String(button)]);
    return p;
  }

  async visible_windows_of_program() {
    const r = await this.x('xdotool', ['search', '--onlyvisible', '--pid', String(this.program.pid), '.*'],
                           { allow_fail: true });
    return r.stdout.split('\n').filter(Boolean);
  }

  // Opens the tray menu with a right click and presses `keys` in it (the
  // menu holds the keyboard while it is open).
  async tray_menu_keys(keys) {
    const before = new Set(await this.visible_windows_of_program());
    // A click that lands while the previous menu is still going away (its
    // pointer grab not yet released) opens nothing: click again, as a user
    // would.
    for (let attempt = 1; ; attempt++) {
      await this.click_tray(3);
      try {
        await wait_for('the tray menu to open', async () => {
          const now = await this.visible_windows_of_program();
          return now.find((w) => !before.has(w));
        }, { timeout_ms: attempt < 4 ? 2500 : 10000 });
        break;
      } catch (e) {
        if (attempt >= 4) throw e;
      }
    }
    for (const k of keys) await this.x('xdotool', ['key', k]);
  }

  // The tray item as the status-notifier protocol shows it (tray 'sni').
  async sni_item() {
    return wait_for('the program\'s tray item on the session bus', () => this.tray_items().at(-1), { timeout_ms: 15000 });
  }
  async sni_tooltip() {
    const it = await this.sni_item();
    const r = await this.x('gdbus', ['call', '--session', '--dest', it.service, '--object-path', it.path, '--method',
                                     'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'ToolTip']);
    // (<('', @a(iiay) [], 'Mirelkin (3)', '')>,): the third member is the title.
    const m = /\(<\('([^']*)', [^\]]*\], '((?:[^'\\]|\\.)*)', '((?:[^'\\]|\\.)*)'\)>,\)/.exec(r.stdout);
    return m ? { title: m[2], text: m[3], raw: r.stdout.trim() } : { title: null, raw: r.stdout.trim() };
  }
  // The tray menu as the status-notifier protocol exports it: its top-level
  // entries in order, [{id, label, type, toggle}].
  async sni_menu() {
    const it = await this.sni_item();
    const m = await this.x('gdbus', ['call', '--session', '--dest', it.service, '--object-path', it.path, '--method',
                                     'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Menu']);
    const menu_path = /objectpath '([^']+)'/.exec(m.stdout)[1];
    const l = await this.x('gdbus', ['call', '--session', '--dest', it.service, '--object-path', menu_path, '--method',
                                     'com.canonical.dbusmenu.GetLayout', '0', 'int32 -1', '@as []']);
    const entries = [];
    const re = /<\((\d+), \{((?:[^{}]|\{[^{}]*\})*)\}, @av \[\]\)>/g;
    let e;
    while ((e = re.exec(l.stdout))) {
      const props = e[2];
      const label = /'label': <'((?:[^'\\]|\\.)*)'>/.exec(props);
      const toggle = /'toggle-state': <(-?\d+)>/.exec(props);
      entries.push({ id: Number(e[1]), label: label ? label[1] : null,
                     type: /'type': <'separator'>/.test(props) ? 'separator' : 'item',
                     toggle: toggle ? Number(toggle[1]) : null });
    }
    return { entries, path: menu_path, service: it.service };
  }

  async sni_menu_click(label) {
    const menu = await this.sni_menu();
    const entry = menu.entries.find((x) => x.label === label);
    if (!entry) throw new Error(`no tray menu item "${label}" in ${JSON.stringify(menu.entries.map((x) => x.label))}`);
    await this.x('gdbus', ['call', '--session', '--dest', menu.service, '--object-path', menu.path, '--method',
                           'com.canonical.dbusmenu.Event', `int32 ${entry.id}`, "'clicked'", '<int32 0>', 'uint32 0']);
  }

  async sni_activate() {
    const it = await this.sni_item();
    await this.x('gdbus', ['call', '--session', '--dest', it.service, '--object-path', it.path, '--method',
                           'org.kde.StatusNotifierItem.Activate', '0', '0']);
  }

  // The rail page's buttons as the user sees them.
  async rail_buttons() {
    const rail = await this.rail_view();
    return rail.eval(`[...document.querySelectorAll('#rail .rb')].map((b) => ({ id: b.dataset.id ?? null,
      add: b.id === 'add', on: b.classList.contains('on'), title: b.title,
      badge: b.querySelector('.n') ? b.querySelector('.n').textContent : null,
      badge_shown: !!(b.querySelector('.n') && b.querySelector('.n').classList.contains('v') &&
                      getComputedStyle(b.querySelector('.n')).display !== 'none') }))`);
  }

  // Reloads a page and waits until its new document has finished loading.
  async reload(cdp) {
    const before = await cdp.eval('performance.timeOrigin');
    await cdp.send('Page.reload', {});
    await wait_for(`a new document in ${cdp.target.url}`, async () => {
      const r = await cdp.eval('[performance.timeOrigin, document.readyState]');
      return r[0] !== before && r[1] === 'complete';
    }, { timeout_ms: 20000 });
  }

  async navigate(cdp, url) {
    await cdp.send('Page.navigate', { url });
    await wait_for(`${url} to load`, async () => {
      const r = await cdp.eval('[location.href, document.readyState]');
      return r[0] === url && r[1] === 'complete';
    }, { timeout_ms: 20000 });
  }

  async screenshot(file) {
    await this.x('import', ['-window', 'root', file], { allow_fail: true, timeout_ms: 15000 });
    return file;
  }

  // ---- memory ------------------------------------------------------------
  // Summed proportional set size (kB) of a process and all its descendants.
  static pss_tree_kb(root_pid) {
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
    let total = 0;
    let count = 0;
    const walk = (pid) => {
      try {
        const s = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
        const m = /^Pss:\s+(\d+) kB/m.exec(s);
        if (m) { total += Number(m[1]); count += 1; }
      } catch { /* gone */ }
      for (const c of children.get(pid) || []) walk(c);
    };
    walk(root_pid);
    return { kb: total, processes: count };
  }

  describe() {
    const lines = [`run folder: ${this.root}`];
    for (const c of this.children) {
      lines.push(`-- ${c.name} (pid ${c.pid}) ${c.exit ? `exit ${JSON.stringify(c.exit)}` : 'running'}`);
      if (c.name === 'program' || c.name.startsWith('second-')) lines.push(c.output.slice(-3000));
    }
    return lines.join('\n');
  }

  async stop() {
    for (const c of this.cdp_cache.values()) c.close();
    this.cdp_cache.clear();
    // Reverse start order: the program first, the display last.
    for (const c of [...this.children].reverse()) {
      if (!c.running()) continue;
      if (c === this.site_child) { try { c.proc.stdin.end(); } catch { /* closed */ } }
      await c.kill({ group: c.name === 'program' || c.name.startsWith('second-') });
    }
    this.kill_strays();
    if (this.failed || process.env.MIRELKIN_E2E_KEEP) process.stderr.write(`kept the run's folder: ${this.root}\n`);
    else fs.rmSync(this.root, { recursive: true, force: true });
  }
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

module.exports = { parse_exec, Run, wait_for, sleep, run_tool, free_port, k_repo };
