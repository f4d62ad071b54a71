'use strict';
// The harness's Run with what only the benchmarks need: a fresh user for each
// start (so that a start is cold), and two more kinds of start besides the
// program, chosen by opts.launcher:
//   'floor'     the floor (bench/floor): one bare web view on the site's first
//               address, started with the same environment as the program;
//   'chromium'  the system's browser in an app window on the same address,
//               with the same resolver rules and certificate pin and a
//               profile of its own (opts.browser_flags: more switches);
//   anything else starts the program, as the harness does.
const fs = require('node:fs');
const path = require('node:path');
const { Run } = require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', 'harness'));

const k_repo = path.resolve(__dirname, '..', '..');

function floor_path() {
  const p = process.env.MIRELKIN_FLOOR || path.join(k_repo, 'build', 'bench', 'floor', 'mirelkin_floor');
  if (!fs.existsSync(p)) throw new Error(`the floor is not built: ${p} (set MIRELKIN_FLOOR)`);
  return p;
}

class BenchRun extends Run {
  async start_program() {
    if (this.opts.launcher === 'floor') {
      await this.app.launch(floor_path(), [this.first_address()], this.program_env(), { what: 'the floor', rail: false });
    } else if (this.opts.launcher === 'chromium') {
      await this.app.launch('chromium', this.chromium_args(), this.env, { rail: false });
    } else {
      await super.start_program();
    }
  }

  // The browser's arguments: the site's first address in an app window, the
  // same resolver rules and certificate pin, DevTools on a port the browser
  // chooses (the launch reads it back from what the browser says).
  chromium_args() {
    const profile = path.join(this.root_profile || this.root, 'chromium-profile');
    fs.mkdirSync(profile, { recursive: true });
    const args = [`--app=${this.first_address()}`, `--user-data-dir=${profile}`,
                  '--remote-debugging-port=0', '--remote-debugging-address=127.0.0.1',
                  `--host-resolver-rules=${this.site.resolver_rules()}`, `--ignore-certificate-errors-spki-list=${this.site.spki}`,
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
    await this.app.claim_devtools_port();
    this.root_profile = base;
  }
}

module.exports = { BenchRun, floor_path };
