'use strict';
// The program of one run: its file, environment and engine flags (the engine
// pointed at the local site, DevTools on a loopback port), its first address,
// a start and a start again, a second launch, its end; and its web views over
// the DevTools protocol (the site view, the rail, link views).

const fs = require('node:fs');
const path = require('node:path');
const { Cdp, list_targets } = require('./cdp');
const { k_repo, wait_for, claim_port, program_version } = require('./util');

// MIRELKIN_PROGRAM, else the default build's program.
function program_path() {
  const p = process.env.MIRELKIN_PROGRAM || path.join(k_repo, 'build', 'src', 'mirelkin');
  if (!fs.existsSync(p)) throw new Error(`the program is not built: ${p} (set MIRELKIN_PROGRAM)`);
  return p;
}

class Program {
  // opts: the run's options, read at each start: args, program (a file
  // instead of the built one), extra_env. env(): the run's environment (the
  // user's HOME and runtime folder, the desktop's display and bus). site: the
  // run's Site; children: the run's Children; after_stop(): called once the
  // program has ended.
  constructor({ opts, env, site, children, after_stop }) {
    this.opts = opts;
    this.env = env;
    this.site = site;
    this.children = children;
    this.after_stop = after_stop;
    this.program = null; // the running (or last) program's Child
    this.program_file = null;
    this.devtools_port = null;
    this.port_claim = null; // the claim behind devtools_port (claim_port)
    this.started_at = null;
    this.cdp_cache = new Map();
  }

  version() { return program_version(); }
  first_address() { return `https://${this.site.host}/app?app=linux&appv=${this.version()}`; }

  engine_flags() {
    return `"--host-resolver-rules=${this.site.resolver_rules()}" --ignore-certificate-errors-spki-list=${this.site.spki}`;
  }

  program_env() {
    return { ...this.env(), QTWEBENGINE_CHROMIUM_FLAGS: this.engine_flags(),
             QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${this.devtools_port}`, QT_QPA_PLATFORM: 'xcb',
             ...(this.opts.extra_env || {}) };
  }

  // Claims a port for the next start's DevTools server (the engine takes no
  // port of its own choosing: Qt WebEngine refuses port 0) and lets the last
  // one go. Gives the port.
  async claim_devtools_port() {
    this.release_devtools_port();
    this.port_claim = await claim_port();
    this.devtools_port = this.port_claim.port;
    return this.devtools_port;
  }

  release_devtools_port() {
    if (this.port_claim) this.port_claim.release();
    this.port_claim = null;
  }

  // What the started engine has said of its DevTools server so far: { port }
  // where it listens, { error } when it could not listen or the program
  // ended, or null while it has said nothing. Qt WebEngine: "Remote debugging server started successfully. Try
  // pointing a Chromium-based browser to http://ADDRESS:PORT" or Chromium's
  // "Cannot start http server for devtools."; the browser: "DevTools
  // listening on ws://ADDRESS:PORT/...".
  engine_devtools_port(what) {
    const out = this.program.output;
    const m = /Try pointing a Chromium-based browser to http:\/\/127\.0\.0\.1:(\d+)/.exec(out) ||
              /DevTools listening on ws:\/\/127\.0\.0\.1:(\d+)\//.exec(out);
    if (m) return { port: Number(m[1]) };
    const failed = /Cannot start http server for devtools|Invalid port given for the inspector server|Couldn't start the inspector server/.exec(out);
    if (failed) return { error: `${what}'s engine did not open DevTools on 127.0.0.1:${this.devtools_port}: ${failed[0]}` };
    if (!this.program.running()) return { error: `${what} ended ${JSON.stringify(this.program.exit)}: ${out.slice(-4000)}` };
    return null;
  }

  async start_program() {
    await this.launch(this.opts.program || program_path(), this.opts.args, this.program_env());
  }

  // Starts `file` as the program (its own process group) and waits until
  // DevTools shows the site view (and the rail, with `rail`) and the site
  // view's first page has loaded. `what` names it in a timeout.
  async launch(file, args, env, { what = 'the program', rail = true } = {}) {
    this.started_at = Date.now();
    this.program_file = file;
    this.program = this.children.spawn('program', file, args, { env, detached: true });
    // The port is the engine's word, not the one asked for.
    const said = await wait_for(`${what}'s engine to open DevTools`, () => this.engine_devtools_port(what),
                                { timeout_ms: 30000, interval_ms: 20 });
    if (said.error) throw new Error(said.error);
    this.devtools_port = said.port;
    await wait_for(`${what}'s DevTools endpoint with the site view`, async () => {
      if (!this.program.running()) throw new Error(`${what} ended ${JSON.stringify(this.program.exit)}: ${this.program.output.slice(-4000)}`);
      const t = await list_targets(this.devtools_port);
      return t.some((x) => this.is_site_url(x.url)) && (!rail || t.some((x) => this.is_rail_url(x.url)));
    }, { timeout_ms: 30000, interval_ms: 50 });
    // The target shows the address it is loading while the view may still
    // hold its first empty document: wait for the site's own document.
    const site = await this.site_view();
    await wait_for(`${what === 'the program' ? 'the site view' : what}'s first page`, async () => {
      const [href, state] = await site.eval('[location.href, document.readyState]');
      return this.is_site_url(href) && state === 'complete';
    }, { timeout_ms: 30000, interval_ms: 50 });
  }

  // Starts the program again for the same user (after it ended or was
  // killed), with other arguments.
  async relaunch(args = this.opts.args) {
    this.close_views();
    this.opts.args = args;
    await this.claim_devtools_port();
    await this.start_program();
  }

  // A second launch with the same user environment; gives its exit status.
  async second_launch(args = [], timeout_ms = 20000) {
    const c = this.children.spawn(`second-${Date.now()}`, this.program_file, args, { env: this.program_env(), detached: true });
    const r = await c.wait_exit(timeout_ms);
    if (!r) {
      await c.kill({ group: true });
      throw new Error(`the second launch did not end within ${timeout_ms} ms: ${c.output}`);
    }
    return { ...r, output: c.output };
  }

  async stop_program() {
    this.close_views();
    if (this.program) await this.program.kill({ group: true });
    this.after_stop();
  }

  // ---- web views over DevTools --------------------------------------------
  close_views() {
    for (const c of this.cdp_cache.values()) c.close();
    this.cdp_cache.clear();
  }

  is_site_url(u) { return this.site.is_site_url(u); }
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
}

module.exports = { Program, program_path };
