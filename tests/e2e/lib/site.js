'use strict';
// The local test site of one run (tests/site/server.js on a loopback port, a
// certificate made at its start): started as a child that ends when its
// stdin closes, its control API, its request log, and the engine's resolver
// rules that send the site's and the links' hosts to it.

const https = require('node:https');
const path = require('node:path');
const { k_repo, wait_for } = require('./util');

const k_site_script = path.join(k_repo, 'tests', 'site', 'server.js');

class Site {
  // children: the run's Children; dir: the site's folder; env: its
  // environment. The host is MIRELKIN_SITE_HOST (the build's), else
  // mirelkin.test.
  static async start(children, { dir, env }) {
    const child = children.spawn('site', process.execPath,
      [k_site_script, '--port', '0', '--dir', dir,
       '--host', process.env.MIRELKIN_SITE_HOST || 'mirelkin.test', '--exit-on-stdin-close'], { env, stdin: 'pipe' });
    child.stop = async () => {
      try { child.proc.stdin.end(); } catch { /* closed */ }
      return child.kill();
    };
    const info = await wait_for('the local site', () => {
      if (!child.running()) throw new Error(`site ended: ${child.output}`);
      const m = /^READY (.*)$/m.exec(child.output);
      return m && JSON.parse(m[1]);
    }, { timeout_ms: 15000 });
    return new Site(child, info);
  }

  // info: the site's READY record {host, port, spki, token, linkHosts, …}.
  constructor(child, info) {
    this.child = child;
    this.info = info;
    this.host = info.host;
    this.port = info.port;
    this.spki = info.spki;
    this.link_hosts = info.linkHosts;
    this.origin = `https://${this.host}`;
  }

  // The engine's --host-resolver-rules value: the site's host and every link
  // host to the site's port, every other name unresolved.
  resolver_rules() {
    const hosts = [this.host, ...this.link_hosts];
    return [...hosts.map((h) => `MAP ${h} 127.0.0.1:${this.port}`), 'MAP * ~NOTFOUND', 'EXCLUDE 127.0.0.1'].join(', ');
  }

  is_site_url(u) { return u.startsWith(`https://${this.host}/`) || u.startsWith(`http://${this.host}/`); }

  // A call of the control API: GET with no body, else POST of its JSON.
  async control(pathname, body) {
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
    return new Promise((resolve, reject) => {
      const req = https.request({ host: '127.0.0.1', port: this.port, path: pathname,
                                  method: data ? 'POST' : 'GET', servername: this.host,
                                  headers: { host: this.host, 'x-test-token': this.info.token,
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

  // Every request the site has seen, oldest first.
  async log() { return (await this.control('/__test/log')).log; }
}

module.exports = { Site };
