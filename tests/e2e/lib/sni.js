'use strict';
// The program's tray item over the session bus (the status-notifier
// protocol, tray 'sni'): the item that registered with the fake watcher, its
// tooltip, its exported menu, a click on a menu entry, and activation.

const { run_tool, wait_for } = require('./util');

class Sni {
  // env(): the environment gdbus runs in (with the run's session bus);
  // items(): the registered items, oldest first (Records.tray_items).
  constructor({ env, items }) {
    this.env = env;
    this.items = items;
  }

  gdbus(args) { return run_tool('gdbus', ['call', '--session', ...args], { env: this.env() }); }

  // The program's item: the last one registered, {service, path, sender}.
  async sni_item() {
    return wait_for('the program\'s tray item on the session bus', () => this.items().at(-1), { timeout_ms: 15000 });
  }

  async sni_tooltip() {
    const it = await this.sni_item();
    const r = await this.gdbus(['--dest', it.service, '--object-path', it.path, '--method',
                                'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'ToolTip']);
    // (<('', @a(iiay) [], 'Mirelkin (3)', '')>,): the third member is the title.
    const m = /\(<\('([^']*)', [^\]]*\], '((?:[^'\\]|\\.)*)', '((?:[^'\\]|\\.)*)'\)>,\)/.exec(r.stdout);
    return m ? { title: m[2], text: m[3], raw: r.stdout.trim() } : { title: null, raw: r.stdout.trim() };
  }

  // The tray menu as the status-notifier protocol exports it: its top-level
  // entries in order, [{id, label, type, toggle}].
  async sni_menu() {
    const it = await this.sni_item();
    const m = await this.gdbus(['--dest', it.service, '--object-path', it.path, '--method',
                                'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Menu']);
    const menu_path = /objectpath '([^']+)'/.exec(m.stdout)[1];
    const l = await this.gdbus(['--dest', it.service, '--object-path', menu_path, '--method',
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
    await this.gdbus(['--dest', menu.service, '--object-path', menu.path, '--method',
                      'com.canonical.dbusmenu.Event', `int32 ${entry.id}`, "'clicked'", '<int32 0>', 'uint32 0']);
  }

  async sni_activate() {
    const it = await this.sni_item();
    await this.gdbus(['--dest', it.service, '--object-path', it.path, '--method',
                      'org.kde.StatusNotifierItem.Activate', '0', '0']);
  }
}

module.exports = { Sni };
