'use strict';
// The private desktop of one run, started by desktop.sh (the same script that
// scripts/run uses): an X display, a window manager, a session bus with the
// recording notification server, and a tray host. One child process; it
// stops the rest when its stdin closes.

const path = require('node:path');
const { wait_for } = require('./util');

const k_script = path.join(__dirname, 'desktop.sh');

class Desktop {
  // children: the run's Children. opts: logs (folder), bus_socket,
  // notify_log, tray 'xembed' | 'sni' | 'none', tray_log (for 'sni'),
  // screen 'WxH', wm (default true), env (for the script and what it starts).
  static async start(children, opts) {
    const args = [k_script, '--logs', opts.logs, '--bus-socket', opts.bus_socket, '--notify-log', opts.notify_log,
                  '--tray', opts.tray || 'xembed'];
    if (opts.tray === 'sni') args.push('--tray-log', opts.tray_log);
    if (opts.screen) args.push('--screen', opts.screen);
    if (opts.wm === false) args.push('--no-wm');
    const child = children.spawn('desktop', 'bash', args, { env: opts.env, stdin: 'pipe' });
    const d = new Desktop(child);
    child.stop = () => d.stop();
    // desktop.sh bounds each of its own waits (60 s in all) and ends when
    // one of them fails.
    const values = await wait_for('the desktop (display, window manager, session bus, tray host)', () => {
      const v = Desktop.parse(child.output);
      return v.READY === '1' || !child.running() ? v : null;
    }, { timeout_ms: 70000, interval_ms: 50 });
    if (values.READY !== '1') throw new Error(`desktop.sh ended ${JSON.stringify(child.exit)}: ${child.output}`);
    d.display = values.DISPLAY;
    d.bus_address = values.DBUS_SESSION_BUS_ADDRESS;
    const pid = (k) => (values[k] ? Number(values[k]) : null);
    d.pids = { xvfb: pid('XVFB_PID'), wm: pid('WM_PID'), bus: pid('BUS_PID'), notify: pid('NOTIFY_PID'),
               trayer: pid('TRAYER_PID') };
    return d;
  }

  // The KEY=VALUE lines of desktop.sh's output.
  static parse(text) {
    const out = {};
    for (const line of text.split('\n')) {
      const m = /^([A-Z_]+)=(.*)$/.exec(line);
      if (m) out[m[1]] = m[2];
    }
    return out;
  }

  constructor(child) {
    this.child = child;
    this.display = null;
    this.bus_address = null;
    this.pids = {};
  }

  // Starts the X11 tray host now (a panel that comes up after the program)
  // and waits until it is there; or ends it (a panel that goes away) and
  // waits until it has gone.
  async start_tray_host() {
    const values = await this.ask('start-tray', 'TRAY_READY', 'the tray host to start');
    this.pids.trayer = Number(values.TRAYER_PID);
    return this.pids.trayer;
  }
  async stop_tray_host() {
    await this.ask('stop-tray', 'TRAY_STOPPED', 'the tray host to end');
    this.pids.trayer = null;
  }

  // Writes `line` to desktop.sh and waits for its answer `key`=1.
  async ask(line, key, what) {
    const before = this.child.output.length;
    this.child.proc.stdin.write(`${line}\n`);
    const values = await wait_for(what, () => {
      const v = Desktop.parse(this.child.output.slice(before));
      return v[key] === '1' || !this.child.running() ? v : null;
    }, { timeout_ms: 20000, interval_ms: 50 });
    if (values[key] !== '1') throw new Error(`desktop.sh ended ${JSON.stringify(this.child.exit)}: ${this.child.output}`);
    return values;
  }

  // What a process needs to be on this desktop.
  env() { return { DISPLAY: this.display, DBUS_SESSION_BUS_ADDRESS: this.bus_address }; }

  // The PIDs of the desktop: the script and what it started.
  all_pids() { return [this.child.pid, ...Object.values(this.pids).filter(Boolean)]; }

  // Closes the script's stdin (it stops what it started, newest first), then
  // SIGTERM, then SIGKILL of the script and of each process it started.
  async stop() {
    const c = this.child;
    if (!c.running()) return c.exit;
    try { c.proc.stdin.end(); } catch { /* closed */ }
    if (await c.wait_exit(20000)) return c.exit;
    const done = await c.kill({ grace_ms: 5000 });
    for (const p of Object.values(this.pids).filter(Boolean)) {
      try { process.kill(p, 'SIGKILL'); } catch { /* gone */ }
    }
    return done;
  }
}

module.exports = { Desktop };
