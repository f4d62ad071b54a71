'use strict';
// The local test site on its own: the feeds, the downloads and the control
// API behave as the scenarios rely on.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const https = require('node:https');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { start } = require('../site/server');

const host = process.env.MIRELKIN_SITE_HOST || 'mirelkin.test';
let site;
let dir;

function request(scheme, pathname, { method = 'GET', body, token, host_header = host } = {}) {
  const mod = scheme === 'https' ? https : http;
  return new Promise((resolve, reject) => {
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
    const req = mod.request({ host: '127.0.0.1', port: site.info.port, path: pathname, method,
                              servername: scheme === 'https' ? host_header : undefined,
                              rejectUnauthorized: false, timeout: 5000,
                              headers: { host: host_header, ...(token ? { 'x-test-token': token } : {}),
                                         ...(data ? { 'content-length': data.length } : {}) } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', (e) => resolve({ status: res.statusCode, headers: res.headers, error: e,
                                       body: Buffer.concat(chunks) }));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
    if (data) req.write(data);
    req.end();
  });
}
const json = (r) => JSON.parse(r.body.toString('utf8'));
const ctl = (p, body) => request('https', p, { method: body ? 'POST' : 'GET', body, token: site.info.token });

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirelkin-site-test-'));
  site = await start({ port: 0, httpPort: null, host, demo: false, dir, token: null, readyFile: null });
});
after(() => {
  site.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('the certificate pin is the base64 SHA-256 of a 32-byte digest', () => {
  assert.equal(Buffer.from(site.info.spki, 'base64').length, 32);
});

test('the control API answers only with the token', async () => {
  assert.equal((await request('https', '/__test/state')).status, 403);
  assert.equal((await ctl('/__test/state')).status, 200);
});

test('links feed: the state set, then 401 and 500 modes', async () => {
  const links = [{ id: 5, name: 'A', url: 'https://pautan.test/lp/a', color: '#000000', letter: 'A', open_in: 'app' }];
  await ctl('/__test/links', { links, mode: 'ok' });
  let r = await request('https', '/links/feed');
  assert.equal(r.status, 200);
  assert.deepEqual(json(r), { ok: true, links });
  await ctl('/__test/links', { mode: '401' });
  assert.equal((await request('https', '/links/feed')).status, 401);
  await ctl('/__test/links', { mode: '500' });
  r = await request('https', '/links/feed');
  assert.equal(r.status, 500);
  await ctl('/__test/links', { mode: 'ok' });
});

test('notifications feed gives the items after a number, the last number and the unread count', async () => {
  await ctl('/__test/notify', { items: [{ title: 'a', body: 'x' }, { title: 'b' }], unread: 4 });
  let r = json(await request('https', '/notifications/feed?after=0'));
  assert.deepEqual(r, { ok: true, items: [{ title: 'a', body: 'x' }, { title: 'b' }], last: 2, unread: 4 });
  r = json(await request('https', '/notifications/feed?after=1'));
  assert.deepEqual(r.items, [{ title: 'b' }]);
  r = json(await request('https', '/notifications/feed?after=2'));
  assert.deepEqual(r.items, []);
  assert.equal(r.last, 2);
});

test('a PDF is inline without dl=1 and an attachment with it; setup.exe is an attachment', async () => {
  let r = await request('https', '/docs/Laporan.PDF?v=2');
  assert.equal(r.headers['content-disposition'], 'inline');
  assert.equal(r.body.subarray(0, 5).toString(), '%PDF-');
  r = await request('https', '/docs/Laporan.PDF?v=2&dl=1');
  assert.equal(r.headers['content-disposition'], 'attachment; filename="Laporan.PDF"');
  assert.match(r.body.toString('latin1'), /%%EOF\n$/);
  r = await request('https', '/setup.exe');
  assert.equal(r.headers['content-disposition'], 'attachment; filename="setup.exe"');
  assert.equal(r.body.length, 4096);
});

test('broken.pdf ends the connection before the promised length', async () => {
  const r = await request('https', '/broken.pdf?dl=1').catch((e) => ({ error: e, body: Buffer.alloc(0) }));
  assert.ok(r.error || r.body.length < 65536, 'the body must be cut short');
});

test('plain HTTP on the same port, and the request log records the scheme', async () => {
  const r = await request('http', '/app?app=linux&appv=1.0.1');
  assert.equal(r.status, 200);
  assert.match(r.body.toString(), /id="pdf-link"/);
  const log = json(await ctl('/__test/log')).log;
  const last = log.filter((e) => e.path === '/app').at(-1);
  assert.equal(last.scheme, 'http');
  assert.equal(last.search, '?app=linux&appv=1.0.1');
});

test('link pages carry the title set for them', async () => {
  await ctl('/__test/link-title', { name: 'inbox', title: '(3) Inbox' });
  const r = await request('https', '/lp/inbox', { host_header: 'pautan.test' });
  assert.match(r.body.toString(), /<title>\(3\) Inbox<\/title>/);
  const q = await request('https', '/lp/x?title=(7)%20Mail', { host_header: 'pautan.test' });
  assert.match(q.body.toString(), /<title>\(7\) Mail<\/title>/);
});

test('the app page holds every link the scenarios click', async () => {
  const html = (await request('https', '/app?app=linux&appv=1.0.1')).body.toString();
  for (const id of ['pdf-link', 'exe-link', 'broken-link', 'blank-link', 'offsite-link', 'open-button',
                    'open-empty-button', 'print-button']) {
    assert.match(html, new RegExp(`id="${id}"`), id);
  }
});
