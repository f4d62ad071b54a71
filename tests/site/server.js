#!/usr/bin/env node
// Local stand-in for the Mirelkin service: the pages, the two feeds, a few
// downloads and the link pages that link views show, over HTTPS with a
// certificate made at start. Binds 127.0.0.1 only.
//
// One port speaks both TLS and plain HTTP (the first byte of a connection
// tells them apart), so a host-resolver rule that maps the site host to this
// port serves https:// and http:// addresses of the same host.
//
// Usage: node server.js [--port N] [--http-port N] [--host mirelkin.test]
//                       [--demo] [--dir DIR] [--token TEXT] [--ready-file F]
// When listening it prints one line "READY {json}" with the ports, the
// certificate's SPKI pin and the control token, and writes the same JSON to
// --ready-file. It stops on SIGTERM/SIGINT or when its parent's stdin closes
// (with --exit-on-stdin-close).
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const pages = require('./pages');

function parse_args(argv) {
  const o = { port: 0, httpPort: null, host: 'mirelkin.test', demo: false, dir: null, token: null,
              readyFile: null, exitOnStdinClose: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--port') o.port = Number(next());
    else if (a === '--http-port') o.httpPort = Number(next());
    else if (a === '--host') o.host = next();
    else if (a === '--demo') o.demo = true;
    else if (a === '--dir') o.dir = next();
    else if (a === '--token') o.token = next();
    else if (a === '--ready-file') o.readyFile = next();
    else if (a === '--exit-on-stdin-close') o.exitOnStdinClose = true;
    else throw new Error(`unknown argument ${a}`);
  }
  return o;
}

// Host names the certificate covers: the site host and the hosts of the
// test link pages (all mapped to this port by the engine's resolver rules).
const k_link_hosts = ['pautan.test', 'kalendar.test'];

function make_certificate(dir, host) {
  const key = path.join(dir, 'site-key.pem');
  const cert = path.join(dir, 'site-cert.pem');
  const names = [host, `*.${host}`, ...k_link_hosts].map((n) => `DNS:${n}`).join(',');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '3', '-subj', `/CN=${host}`,
    '-addext', `subjectAltName=${names}`,
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  const cert_pem = fs.readFileSync(cert);
  const spki = crypto.createPublicKey(cert_pem).export({ type: 'spki', format: 'der' });
  const pin = crypto.createHash('sha256').update(spki).digest('base64');
  return { key: fs.readFileSync(key), cert: cert_pem, pin, certPath: cert };
}

// ---- state -----------------------------------------------------------------

function demo_links() {
  return [
    { id: 1, name: 'Peti Masuk', url: 'https://pautan.test/lp/peti-masuk', color: '#7c3aed', letter: 'P',
      open_in: 'app', shared: false },
    { id: 2, name: 'Kalendar', url: 'https://kalendar.test/lp/kalendar', color: '#0891B2', letter: 'K',
      open_in: 'app', shared: true },
    { id: 3, name: 'Dokumen', url: 'https://pautan.test/lp/dokumen', color: '#16a34a', letter: 'D',
      open_in: 'browser' },
  ];
}

function make_state(demo) {
  return {
    linksMode: 'ok', // ok | 401 | 500 | bad-json
    links: demo ? demo_links() : [],
    notifications: demo
      ? [
          { id: 1, title: 'Selamat datang', body: 'Akaun anda sudah sedia.' },
          { id: 2, title: 'Mesyuarat', body: 'Mesyuarat pasukan pukul 3 petang.' },
        ]
      : [],
    unread: demo ? 2 : 0,
    notificationsMode: 'ok', // ok | 500
    linkTitles: demo ? { 'peti-masuk': '(3) Peti Masuk', kalendar: 'Kalendar', dokumen: 'Dokumen' } : {},
    log: [],
  };
}

// ---- small helpers ----------------------------------------------------------

function send(res, status, type, body, extra = {}) {
  const buf = Buffer.isBuffer(body) ? body : Buffer.from(String(body));
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': buf.length, 'Cache-Control': 'no-store',
                          ...extra });
  res.end(buf);
}
const send_json = (res, status, value) => send(res, status, 'application/json; charset=utf-8',
                                               JSON.stringify(value));
const send_html = (res, html) => send(res, 200, 'text/html; charset=utf-8', html);

function read_body(req, limit = 1 << 20) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > limit) { reject(new Error('body too large')); req.destroy(); return; }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

// A small but real one-page PDF with a correct cross-reference table.
function make_pdf(text) {
  const objs = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 144] /Contents 4 0 R ' +
      '/Resources << /Font << /F1 5 0 R >> >> >>',
    null,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  const stream = `BT /F1 18 Tf 24 70 Td (${text.replace(/[()\\]/g, '\\$&')}) Tj ET`;
  objs[3] = `<< /Length ${Buffer.byteLength(stream)} >>\nstream\n${stream}\nendstream`;
  let out = '%PDF-1.4\n';
  const offsets = [];
  objs.forEach((o, i) => {
    offsets.push(Buffer.byteLength(out));
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) out += `${String(off).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// 16 x 16 one-colour PNG, made once (favicons of the site and link pages).
function make_png(r, g, b) {
  const w = 16, h = 16;
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 4 + 1)] = 0;
    for (let x = 0; x < w; x++) raw.set([r, g, b, 255], y * (w * 4 + 1) + 1 + x * 4);
  }
  const crc_table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crc_table[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const c = Buffer.alloc(4); c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
                        chunk('IDAT', require('node:zlib').deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// ---- the server ------------------------------------------------------------

function start(opts) {
  const dir = opts.dir || fs.mkdtempSync(path.join(os.tmpdir(), 'mirelkin-site-'));
  fs.mkdirSync(dir, { recursive: true });
  const tls = make_certificate(dir, opts.host);
  const token = opts.token || crypto.randomBytes(12).toString('hex');
  const state = make_state(opts.demo);
  const favicon = make_png(124, 58, 237);
  const link_favicon = make_png(8, 145, 178);
  let demo_timer = null;

  function site_origin_ok(req) {
    const h = String(req.headers.host || '').toLowerCase();
    return h === opts.host || h.startsWith(`${opts.host}:`);
  }

  async function control(req, res, url) {
    if (req.headers['x-test-token'] !== token) return send_json(res, 403, { ok: false, error: 'token' });
    const body = req.method === 'POST' ? await read_body(req) : '';
    const args = body ? JSON.parse(body) : {};
    switch (url.pathname) {
      case '/__test/links':
        if (args.mode !== undefined) state.linksMode = String(args.mode);
        if (args.links !== undefined) state.links = args.links;
        return send_json(res, 200, { ok: true, mode: state.linksMode, count: state.links.length });
      case '/__test/notify': {
        const items = Array.isArray(args.items) ? args.items : [args];
        const ids = [];
        for (const it of items) {
          const id = (state.notifications.at(-1)?.id ?? 0) + 1;
          const n = { id, title: String(it.title ?? `Notifikasi ${id}`) };
          if (it.body !== undefined) n.body = it.body;
          state.notifications.push(n);
          ids.push(id);
        }
        if (args.unread !== undefined) state.unread = Number(args.unread);
        return send_json(res, 200, { ok: true, ids, last: state.notifications.at(-1)?.id ?? 0 });
      }
      case '/__test/notifications-mode':
        state.notificationsMode = String(args.mode);
        return send_json(res, 200, { ok: true });
      case '/__test/unread':
        state.unread = Number(args.n);
        return send_json(res, 200, { ok: true });
      case '/__test/link-title':
        state.linkTitles[String(args.name)] = String(args.title);
        return send_json(res, 200, { ok: true });
      case '/__test/log': {
        const since = Number(url.searchParams.get('since') || 0);
        return send_json(res, 200, { ok: true, log: state.log.slice(since), next: state.log.length });
      }
      case '/__test/state':
        return send_json(res, 200, { ok: true, linksMode: state.linksMode, links: state.links,
                                     notifications: state.notifications, unread: state.unread });
      case '/__test/reset':
        Object.assign(state, make_state(false));
        return send_json(res, 200, { ok: true });
      default:
        return send_json(res, 404, { ok: false });
    }
  }

  function site(req, res, url, scheme) {
    const p = url.pathname;
    const q = url.searchParams;
    const notif_view = () => state.notifications.slice().reverse();
    if (p === '/app') {
      return send_html(res, pages.app_page({ host: opts.host, query: q, scheme, demo: opts.demo, recent: notif_view() }));
    }
    if (p === '/notifications') return send_html(res, pages.notifications_page(notif_view()));
    if (p === '/links') {
      return send_html(res, q.get('add') === '1' ? pages.links_add_page() : pages.links_page(state.links));
    }
    if (p === '/go') {
      // A redirect, as a sign-out or a short link would give.
      res.writeHead(302, { Location: q.get('to') || '/app', 'Cache-Control': 'no-store', 'Content-Length': 0 });
      return res.end();
    }
    if (p === '/muat-turun') return send_html(res, pages.simple_page('Muat turun', 'Versi terkini Mirelkin.'));
    if (p === '/framed') return send_html(res, pages.framed_page({ src: q.get('src') || 'about:blank' }));
    if (p === '/links/feed') {
      if (state.linksMode === '401') return send_json(res, 401, { ok: false, error: 'signed out' });
      if (state.linksMode === '500') return send_json(res, 500, { ok: false });
      if (state.linksMode === 'bad-json') return send(res, 200, 'application/json', '{not json');
      return send_json(res, 200, { ok: true, links: state.links });
    }
    if (p === '/notifications/feed') {
      if (state.notificationsMode === '500') return send_json(res, 500, { ok: false });
      const after = Number.parseInt(q.get('after') || '0', 10) || 0;
      const items = state.notifications.filter((n) => n.id > after)
        .map((n) => (n.body === undefined ? { title: n.title } : { title: n.title, body: n.body }));
      return send_json(res, 200, { ok: true, items, last: state.notifications.at(-1)?.id ?? 0,
                                   unread: state.unread });
    }
    if (p === '/favicon.ico') return send(res, 200, 'image/png', favicon);
    if (p === '/setup.exe') {
      const body = Buffer.concat([Buffer.from('MZ'), crypto.randomBytes(4094)]);
      return send(res, 200, 'application/octet-stream', body,
                  { 'Content-Disposition': 'attachment; filename="setup.exe"' });
    }
    if (p === '/broken.pdf') {
      // Promises 64 KiB, sends a part and then drops the connection.
      const full = make_pdf('rosak'.repeat(10));
      res.writeHead(200, { 'Content-Type': 'application/pdf', 'Content-Length': 65536,
                           'Content-Disposition': 'attachment; filename="broken.pdf"', 'Cache-Control': 'no-store' });
      res.write(full.subarray(0, Math.min(full.length, 200)));
      setTimeout(() => res.socket && res.socket.destroy(), 150);
      return undefined;
    }
    if (/\.pdf$/i.test(p) && (p === '/doc.pdf' || p.startsWith('/docs/'))) {
      const name = path.posix.basename(p);
      const pdf = make_pdf(`Mirelkin: ${name}`);
      const disp = q.get('dl') === '1' ? `attachment; filename="${name.replace(/"/g, '')}"` : 'inline';
      return send(res, 200, 'application/pdf', pdf, { 'Content-Disposition': disp });
    }
    return send(res, 404, 'text/html; charset=utf-8', pages.simple_page('Tiada', 'Halaman tidak dijumpai.'));
  }

  function link_site(req, res, url) {
    const p = url.pathname;
    if (p === '/favicon.ico') return send(res, 200, 'image/png', link_favicon);
    if (p === '/setup.exe') return site(req, res, url, 'https');
    if (p === '/schemes') return send_html(res, pages.schemes_page({ go: url.searchParams.get('go') }));
    if (p === '/aksi') return send_html(res, pages.actions_page({ mode: url.search.slice(1) }));
    const attach = /^\/attach\/([A-Za-z0-9._-]+)$/.exec(p);
    if (attach) {
      // An attachment reply: a PDF for .pdf, text for anything else.
      const name = attach[1];
      const pdf = /\.pdf$/i.test(name);
      return send(res, 200, pdf ? 'application/pdf' : 'text/plain; charset=utf-8',
                  pdf ? make_pdf(`Lampiran ${name}`) : `Lampiran ${name}\n`,
                  { 'Content-Disposition': `attachment; filename="${name}"` });
    }
    const t = /^\/lp\/([a-z0-9-]+)\/title$/.exec(p);
    if (t) return send_json(res, 200, { ok: true, title: state.linkTitles[t[1]] ?? t[1] });
    const m = /^\/lp\/([a-z0-9-]+)$/.exec(p);
    if (m) {
      const name = m[1];
      const title = url.searchParams.get('title') ?? state.linkTitles[name] ?? name;
      return send_html(res, pages.link_page({ name, title, demo: opts.demo }));
    }
    return send(res, 404, 'text/html; charset=utf-8', pages.simple_page('Tiada', 'Halaman tidak dijumpai.'));
  }

  async function handle(req, res, scheme) {
    let url;
    try {
      url = new URL(req.url, `${scheme}://${req.headers.host || opts.host}`);
    } catch {
      return send(res, 400, 'text/plain', 'bad request');
    }
    try {
      if (url.pathname.startsWith('/__test/')) return await control(req, res, url);
      state.log.push({ t: Date.now(), scheme, method: req.method, host: String(req.headers.host || ''),
                       path: url.pathname, search: url.search, ua: String(req.headers['user-agent'] || '') });
      if (state.log.length > 20000) state.log.splice(0, 10000);
      if (site_origin_ok(req)) return site(req, res, url, scheme);
      return link_site(req, res, url);
    } catch (e) {
      return send_json(res, 500, { ok: false, error: String(e && e.message) });
    }
  }

  const tls_server = https.createServer({ key: tls.key, cert: tls.cert }, (q, s) => handle(q, s, 'https'));
  const plain_server = http.createServer((q, s) => handle(q, s, 'http'));
  for (const s of [tls_server, plain_server]) s.keepAliveTimeout = 2000;

  // First byte 0x16 is a TLS handshake record; anything else is plain HTTP.
  const front = net.createServer((sock) => {
    // Replies go out as they are written: with Nagle's algorithm a reply's
    // second write waits for the peer's delayed acknowledgement (~40 ms).
    sock.setNoDelay(true);
    sock.once('readable', () => {
      const head = sock.read(1);
      if (!head) { sock.destroy(); return; }
      sock.unshift(head);
      (head[0] === 0x16 ? tls_server : plain_server).emit('connection', sock);
    });
    sock.on('error', () => {});
  });

  const listen = (server, port) => new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });

  return (async () => {
    const port = await listen(front, opts.port);
    let http_port = null;
    let extra = null;
    if (opts.httpPort !== null) {
      extra = http.createServer((q, s) => handle(q, s, 'http'));
      http_port = await listen(extra, opts.httpPort);
    }
    if (opts.demo) {
      // New notifications arrive now and then; bounded so the demo settles.
      let added = 0;
      const arrivals = [
        ['Tugasan baharu', 'Laporan suku tahun perlu disemak.'],
        ['Mesej daripada Aina', 'Boleh kita berbual sebentar?'],
        ['Peringatan', 'Jangan lupa kemas kini profil anda.'],
      ];
      demo_timer = setInterval(() => {
        if (added >= 12) { clearInterval(demo_timer); return; }
        const [title, body] = arrivals[added % arrivals.length];
        const id = (state.notifications.at(-1)?.id ?? 0) + 1;
        state.notifications.push({ id, title, body });
        state.unread += 1;
        added += 1;
        const t = state.linkTitles['peti-masuk'];
        if (t) state.linkTitles['peti-masuk'] = `(${3 + added}) Peti Masuk`;
      }, 45000);
    }
    const info = { ok: true, pid: process.pid, port, httpPort: http_port, host: opts.host, spki: tls.pin,
                   token, certPath: tls.certPath, linkHosts: k_link_hosts };
    if (opts.readyFile) fs.writeFileSync(opts.readyFile, JSON.stringify(info));
    process.stdout.write(`READY ${JSON.stringify(info)}\n`);
    const close = () => {
      if (demo_timer) clearInterval(demo_timer);
      front.close();
      if (extra) extra.close();
      for (const s of [tls_server, plain_server, extra]) if (s) s.closeAllConnections();
    };
    const stop = () => {
      close();
      process.exit(0);
    };
    return { info, stop, close, state };
  })();
}

if (require.main === module) {
  let opts;
  try {
    opts = parse_args(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`${e.message}\n`);
    process.exit(2);
  }
  start(opts).then(({ stop }) => {
    process.on('SIGTERM', stop);
    process.on('SIGINT', stop);
    if (opts.exitOnStdinClose) {
      process.stdin.on('end', stop);
      process.stdin.on('close', stop);
      process.stdin.resume();
    }
  }, (e) => {
    process.stderr.write(`site failed to start: ${e.stack || e}\n`);
    process.exit(1);
  });
}

module.exports = { start, make_pdf };
