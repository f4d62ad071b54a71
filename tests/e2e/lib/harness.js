'use strict';
// One run of the real program for end-to-end tests: its own desktop (X
// display, window manager, tray host, session bus with a recording
// notification server: desktop.js), the local site (site.js), a stub opener
// and the logs of what the desktop saw (records.js), a temporary HOME and
// runtime folder, and the program itself with the engine pointed at the
// local site (program.js); its windows and tray through X11 (x11.js) or the
// session bus (sni.js). `Run` puts the parts together and offers their
// methods as its own. Every process is started here and is ended here by
// its PID; every wait is bounded.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Children, kill_strays } = require('./child');
const { Desktop } = require('./desktop');
const { Program } = require('./program');
const { Records } = require('./records');
const { Site } = require('./site');
const { Sni } = require('./sni');
const { X11 } = require('./x11');
const { k_repo, sleep, wait_for, run_tool, free_port, parse_exec } = require('./util');

class Run {
  // opts: tray 'xembed' (trayer) | 'sni' (status notifier over D-Bus) | 'none';
  //       args: program arguments; name: used for the temporary folder;
  //       wm: start a window manager (default true); screen: 'WxH';
  //       extra_env: more environment for the program; program: a file to
  //       run instead of the built program; launch: false to start
  //       everything but the program.
  constructor(opts = {}) {
    this.opts = { tray: 'xembed', args: [], name: 'run', wm: true, ...opts };
    this.children = null;
    this.desktop = null;
    this.site = null;
    this.app = null;
    this.records = null;
    this.x11 = new X11({ env: () => this.env, program_pid: () => this.program.pid,
                         trayer_pid: () => this.desktop.pids.trayer });
    this.sni = new Sni({ env: () => this.env, items: () => this.records.tray_items() });
  }

  spawn_child(name, cmd, args, { env = this.env, detached = false, stdin = 'ignore' } = {}) {
    return this.children.spawn(name, cmd, args, { env, detached, stdin });
  }

  async start() {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), `mirelkin-e2e-${this.opts.name}-`));
    for (const d of ['logs', 'home/Downloads', 'home/.config', 'home/.local/share', 'home/.cache', 'bin', 'site'])
      fs.mkdirSync(path.join(this.root, d), { recursive: true });
    this.home = path.join(this.root, 'home');
    this.downloads = path.join(this.home, 'Downloads');
    this.runtime_dir = path.join(this.root, 'runtime');
    fs.mkdirSync(this.runtime_dir, { mode: 0o700 });
    this.children = new Children(path.join(this.root, 'logs'));
    this.records = new Records({ logs: path.join(this.root, 'logs'), bin: path.join(this.root, 'bin') });
    this.env = {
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
    try {
      this.desktop = await Desktop.start(this.children, {
        logs: path.join(this.root, 'logs'), bus_socket: path.join(this.runtime_dir, 'bus'),
        notify_log: this.records.notify_log, tray: this.opts.tray, tray_log: this.records.tray_log,
        screen: this.opts.screen, wm: this.opts.wm, env: this.env });
      Object.assign(this.env, this.desktop.env());
      this.site = await Site.start(this.children, { dir: path.join(this.root, 'site'), env: this.env });
      this.app = new Program({ opts: this.opts, env: () => this.env, site: this.site, children: this.children,
                               after_stop: () => this.kill_strays() });
      if (this.before_program) await this.before_program(this);
      await this.app.claim_devtools_port();
      if (this.opts.launch !== false) await this.start_program();
    } catch (e) {
      e.message += `\n${this.describe()}`;
      throw e;
    }
    return this;
  }

  get site_host() { return this.site && this.site.host; }
  get site_origin() { return this.site && this.site.origin; }
  get display() { return this.desktop && this.desktop.display; }

  // The program's state lives in its part; these keep `run.program = child`
  // and `run.devtools_port = port` working as before.
  get program() { return this.app && this.app.program; }
  set program(c) { this.app.program = c; }
  get program_file() { return this.app && this.app.program_file; }
  set program_file(f) { this.app.program_file = f; }
  get devtools_port() { return this.app && this.app.devtools_port; }
  set devtools_port(p) { this.app.devtools_port = p; }
  get started_at() { return this.app && this.app.started_at; }

  // Ends, by PID, helpers that a started process detached from its group
  // (the engine's crash handler) that still name this run's folder on their
  // command line; the run's own running processes and the desktop stay.
  kill_strays() {
    if (!this.root) return;
    const keep = new Set(this.children.list.filter((c) => c.running() && c !== this.program).map((c) => c.pid));
    if (this.desktop) for (const p of this.desktop.all_pids()) keep.add(p);
    kill_strays(this.root, keep);
  }

  describe() {
    const lines = [`run folder: ${this.root}`];
    for (const c of this.children ? this.children.list : []) {
      lines.push(`-- ${c.name} (pid ${c.pid}) ${c.exit ? `exit ${JSON.stringify(c.exit)}` : 'running'}`);
      if (c.name === 'program' || c.name.startsWith('second-') || c.name === 'desktop') lines.push(c.output.slice(-3000));
    }
    return lines.join('\n');
  }

  async stop() {
    if (this.app) this.app.close_views();
    // Newest first: the program first, the desktop last.
    if (this.children) await this.children.stop_all();
    this.kill_strays();
    if (this.app) this.app.release_devtools_port();
    if (this.failed || process.env.MIRELKIN_E2E_KEEP) process.stderr.write(`kept the run's folder: ${this.root}\n`);
    else fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// The parts' methods, offered by Run as its own.
const k_parts = {
  app: ['version', 'first_address', 'engine_flags', 'program_env', 'claim_devtools_port', 'start_program', 'relaunch',
        'second_launch', 'stop_program', 'is_site_url', 'is_rail_url', 'targets', 'cdp_for', 'site_view', 'rail_view', 'link_view',
        'rail_buttons', 'reload', 'navigate'],
  x11: ['x', 'main_window', 'shown_windows_named', 'window_state', 'window_viewable', 'window_name', 'close_window',
        'resize_window', 'tray_icon_point', 'click_tray', 'visible_windows_of_program', 'tray_menu_keys', 'screenshot'],
  sni: ['sni_item', 'sni_tooltip', 'sni_menu', 'sni_menu_click', 'sni_activate'],
  records: ['notifications', 'opener_calls', 'opener_parents', 'tray_items'],
};
for (const [part, names] of Object.entries(k_parts)) {
  for (const name of names) {
    Object.defineProperty(Run.prototype, name, {
      value: function (...args) { return this[part][name](...args); }, writable: true, configurable: true });
  }
}
Run.prototype.wm_state = function (id) { return this.x11.wm_state(id); };
Run.prototype.opener_envs = function () { return this.records.opener_envs(); };
Run.prototype.start_tray_host = function () { return this.desktop.start_tray_host(); };
Run.prototype.stop_tray_host = function () { return this.desktop.stop_tray_host(); };
Run.prototype.control = function (pathname, body) { return this.site.control(pathname, body); };
Run.prototype.site_log = function () { return this.site.log(); };

module.exports = { parse_exec, Run, wait_for, sleep, run_tool, free_port, k_repo };
