'use strict';
// The program's windows and input on the run's X display, through xdotool,
// xprop, xwininfo, wmctrl and import: finding its windows, their state,
// closing and resizing them, the tray icon in the tray host (trayer), its
// clicks and its menu, and screenshots.

const { run_tool, wait_for } = require('./util');

class X11 {
  // env(): the environment the tools run in (with the run's DISPLAY);
  // program_pid(): the running program's PID; trayer_pid(): the tray host's.
  constructor({ env, program_pid, trayer_pid }) {
    this.env = env;
    this.program_pid = program_pid;
    this.trayer_pid = trayer_pid;
  }

  async x(cmd, args, opts) { return run_tool(cmd, args, { env: this.env(), ...opts }); }

  // The program's top-level window titled exactly `title`.
  async main_window(title = 'Mirelkin') {
    return wait_for(`the window "${title}"`, async () => {
      const r = await this.x('xdotool', ['search', '--all', '--pid', String(this.program_pid()), '--name', `^${title}$`],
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
    const r = await this.x('xdotool', ['search', '--onlyvisible', '--pid', String(this.program_pid()), '--name', `^${title}$`],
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
  // The window's ICCCM state: "Normal", "Iconic" (minimised), "Withdrawn"
  // or null (never mapped).
  async wm_state(id) {
    const r = await this.x('xprop', ['-id', id, 'WM_STATE'], { allow_fail: true });
    const m = /window state: (\w+)/.exec(r.stdout);
    return m ? m[1] : null;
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
      const tr = await this.x('xdotool', ['search', '--pid', String(this.trayer_pid())], { allow_fail: true });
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
    const r = await this.x('xdotool', ['search', '--onlyvisible', '--pid', String(this.program_pid()), '.*'],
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

  async screenshot(file) {
    await this.x('import', ['-window', 'root', file], { allow_fail: true, timeout_ms: 15000 });
    return file;
  }
}

module.exports = { X11 };
