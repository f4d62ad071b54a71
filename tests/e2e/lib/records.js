'use strict';
// What the desktop saw during a run, as files in the run's log folder: the
// notifications and the status-notifier tray items that the fake session-bus
// services recorded, and the calls of the stub opener (xdg-open and its
// kin), which this file writes into the run's bin folder.

const fs = require('node:fs');
const path = require('node:path');

const k_opener_names = ['xdg-open', 'gio', 'kde-open', 'gnome-open', 'x-www-browser', 'sensible-browser'];

const read_lines = (file) => fs.readFileSync(file, 'utf8').split('\n').filter(Boolean);

class Records {
  // Makes the empty logs in `logs` and the opener stubs in `bin`.
  constructor({ logs, bin }) {
    this.notify_log = path.join(logs, 'notifications.jsonl');
    this.tray_log = path.join(logs, 'tray-items.jsonl');
    this.opener_log = path.join(logs, 'opener.tsv');
    this.opener_parents_log = path.join(logs, 'opener-parents.txt');
    this.opener_env_dir = path.join(logs, 'opener-env');
    for (const f of [this.opener_log, this.notify_log, this.tray_log, this.opener_parents_log])
      fs.writeFileSync(f, '');
    fs.mkdirSync(this.opener_env_dir);
    // The opener: records its arguments, one call per line, tab-separated,
    // which process started it (the program's own opener starts it
    // directly; anything else would not be the program's), and the
    // environment it was given, a file per call (first, before the shell
    // could add to it).
    const stub = `#!/bin/sh\n/usr/bin/env -0 > '${this.opener_env_dir}'/"$$"\n{ first=1; for a in "$@"; do if [ $first = 1 ]; then first=0; else printf '\\t'; fi; printf '%s' "$a"; done; printf '\\n'; } >> '${this.opener_log}'\necho "$PPID" >> '${this.opener_parents_log}'\nexit 0\n`;
    for (const name of k_opener_names) fs.writeFileSync(path.join(bin, name), stub, { mode: 0o755 });
  }

  // The Notify calls, oldest first.
  notifications() {
    return read_lines(this.notify_log).map((l) => JSON.parse(l)).filter((r) => r.kind === 'notify');
  }
  // The opener's calls, each as its list of arguments.
  opener_calls() { return read_lines(this.opener_log).map((l) => l.split('\t')); }
  // The environment of each opener call, oldest first, as an object.
  opener_envs() {
    const files = fs.readdirSync(this.opener_env_dir).map((f) => path.join(this.opener_env_dir, f));
    files.sort((a, b) => fs.statSync(a).mtimeMs - fs.statSync(b).mtimeMs);
    return files.map((f) => {
      const env = {};
      for (const entry of fs.readFileSync(f, 'utf8').split('\0').filter(Boolean)) {
        const at = entry.indexOf('=');
        env[entry.slice(0, at)] = entry.slice(at + 1);
      }
      return env;
    });
  }
  // The process that started each opener call, in order.
  opener_parents() { return read_lines(this.opener_parents_log).map(Number); }
  // The tray items that registered with the status-notifier watcher.
  tray_items() { return read_lines(this.tray_log).map((l) => JSON.parse(l)); }
}

module.exports = { Records };
