'use strict';
// HTML of the local site's pages. Ids on the elements are what the
// end-to-end tests click.

const esc = (s) => String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;',
                                                           "'": '&#39;' })[c]);

const style = `
  *{box-sizing:border-box}
  body{margin:0;font:15px/1.5 system-ui,"DejaVu Sans",sans-serif;color:#1f2937;
       background:linear-gradient(110deg,#eeeafc,#e3edf9);min-height:100vh}
  header{display:flex;align-items:center;gap:14px;padding:18px 28px;background:#1f2937;color:#fff}
  header b{font-size:20px;letter-spacing:.3px}
  header nav a{color:#c4b5fd;margin-right:14px;text-decoration:none}
  main{max-width:980px;margin:0 auto;padding:26px 28px}
  .cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(280px,1fr));gap:16px}
  .card{background:#fff;border-radius:14px;padding:16px 18px;box-shadow:0 1px 3px #0002}
  .card h3{margin:0 0 8px;font-size:16px}
  .card a,.card button{display:inline-block;margin:4px 6px 4px 0}
  button{font:inherit;border:0;border-radius:9px;padding:7px 12px;background:#7c3aed;color:#fff;cursor:pointer}
  a{color:#6d28d9}
  .muted{color:#6b7280;font-size:13px}
  ul.n{list-style:none;padding:0} ul.n li{background:#fff;margin:8px 0;padding:10px 14px;border-radius:10px}
`;

function layout(title, body, { script = '' } = {}) {
  return `<!doctype html><html lang="ms"><head><meta charset="utf-8"><title>${esc(title)}</title>
<link rel="icon" href="/favicon.ico"><style>${style}</style></head><body>
<header><b>Mirelkin</b><nav><a href="/app">Hari Ini</a><a href="/notifications">Notifikasi</a>
<a href="/links">Pautan Saya</a></nav></header><main>${body}</main>${script}</body></html>`;
}

function app_page({ query, scheme, demo, recent = [] }) {
  const app = query.get('app') || '?';
  const appv = query.get('appv') || '?';
  const body = `
<h1 id="greeting">Selamat pagi!</h1>
<p class="muted" id="client">Aplikasi: <span id="client-app">${esc(app)}</span>,
 versi <span id="client-appv">${esc(appv)}</span>${scheme === 'http' ? ' (sambungan tidak selamat)' : ''}</p>
<div class="cards">
 <div class="card"><h3>Dokumen</h3>
  <a id="pdf-link" href="/docs/Laporan.PDF?v=2#halaman-3">Laporan suku tahun (PDF)</a>
  <a id="pdf-download-attr" href="/docs/Nota.pdf" download>Nota (muat turun terus)</a>
  <a id="exe-link" href="/setup.exe">Pemasang (setup.exe)</a>
  <a id="broken-link" href="/broken.pdf">Fail rosak (PDF)</a>
 </div>
 <div class="card"><h3>Pautan luar</h3>
  <a id="blank-link" href="https://luar.example/berita?sumber=mirelkin#atas" target="_blank">Berita (tetingkap baharu)</a>
  <a id="offsite-link" href="https://luar.example/tentang?a=1">Tentang kami</a>
  <a id="subdomain-link" href="https://bantuan.mirelkin.test/soalan">Pusat bantuan</a>
  <a id="mailto-link" href="mailto:sokongan@luar.example">E-mel sokongan</a>
  <a id="same-blank-link" href="/notifications" target="_blank">Notifikasi (tetingkap baharu)</a>
  <a id="redirect-link" href="/go?to=https%3A%2F%2Fluar.example%2Fdialih%3Fx%3D1">Pautan pendek</a>
 </div>
 <div class="card"><h3>Tindakan</h3>
  <button id="open-button" onclick="window.open('https://luar.example/dari-open')">Buka laman luar</button>
  <button id="open-empty-button" onclick="window.__openResult = window.open()">Buka kosong</button>
  <button id="print-button" onclick="window.print()">Cetak</button>
 </div>
</div>
${demo ? `<h2>Notifikasi terkini</h2><ul class="n" id="recent">${recent.slice(0, 4).map((n) =>
    `<li><b>${esc(n.title)}</b><br>${esc(n.body || '')}</li>`).join('')}</ul>
<p class="muted">Mod demo: notifikasi baharu tiba dari semasa ke semasa.</p>` : ''}`;
  return layout('Hari Ini · Mirelkin', body);
}

function notifications_page(items) {
  const lis = items.map((n) => `<li data-id="${n.id}"><b>${esc(n.title)}</b><br>${esc(n.body || '')}</li>`).join('');
  return layout('Notifikasi · Mirelkin', `<h1>Notifikasi</h1><ul class="n" id="list">${lis ||
    '<li>Tiada notifikasi.</li>'}</ul>`);
}

function links_page(links) {
  const lis = links.map((l) => `<li data-id="${esc(l.id)}"><b>${esc(l.name)}</b> <span class="muted">${esc(l.url)}
 (${l.open_in === 'browser' ? 'pelayar' : 'aplikasi'})</span></li>`).join('');
  return layout('Pautan Saya · Mirelkin', `<h1>Pautan Saya</h1><p><a id="add" href="/links?add=1">Tambah pautan</a></p>
<ul class="n" id="list">${lis || '<li>Belum ada pautan.</li>'}</ul>`);
}

function links_add_page() {
  return layout('Tambah Pautan · Mirelkin', `<h1 id="add-title">Tambah pautan</h1>
<form onsubmit="event.preventDefault();document.getElementById('done').textContent='Disimpan (demo).'">
<p><label>Nama <input name="name" value="Peti Masuk"></label></p>
<p><label>Alamat <input name="url" value="https://pautan.test/lp/peti-masuk" size="40"></label></p>
<p><button>Simpan</button> <span id="done" class="muted"></span></p></form>`);
}

function simple_page(title, text) {
  return layout(`${title} · Mirelkin`, `<h1>${esc(title)}</h1><p>${esc(text)}</p>`);
}

// A page shown in a link view. Its title may carry an unread count such as
// "(3) Inbox"; in demo mode it follows the server's title now and then.
function link_page({ name, title, demo }) {
  const refresh = demo
    ? `<script>setInterval(()=>fetch(location.pathname+'/title').then(r=>r.json()).then(j=>{if(j.title)document.title=j.title}).catch(()=>{}),15000)</script>`
    : '';
  return `<!doctype html><html lang="ms"><head><meta charset="utf-8"><title>${esc(title)}</title>
<style>body{margin:0;font:15px/1.5 system-ui,"DejaVu Sans",sans-serif;background:#f8fafc;color:#0f172a}
main{padding:28px}h1{margin-top:0}</style></head><body><main>
<h1 id="name">${esc(name)}</h1><p>Halaman pautan <b>${esc(name)}</b> untuk ujian dan demo.</p>
<p><a id="lp-blank" href="https://luar.example/dari-pautan" target="_blank">Buka di tetingkap baharu</a>
 <button id="lp-open" onclick="window.open('https://luar.example/dari-pautan-open')">window.open</button>
 <a id="lp-exe" href="/setup.exe">setup.exe</a></p>
</main>${refresh}</body></html>`;
}

// Addresses of schemes that no view loads itself, as links (one a row, 40 px
// apart, so that a test can click them inside a frame too) and, with
// ?go=<address>, as a script navigation made as the page loads.
const k_scheme_targets = ['x-test-scheme:1', 'ftp://127.0.0.1/x', 'file:///etc/passwd', 'mailto:a@b.example'];

function schemes_page({ go }) {
  const links = k_scheme_targets.map((t, i) =>
    `<a id="s${i}" href="${esc(t)}" style="position:absolute;left:10px;top:${10 + 40 * i}px;height:30px;` +
    `width:300px;display:block">${esc(t)}</a>`).join('\n');
  const script = go ? `<script>location.href = ${JSON.stringify(go).replace(/</g, '\\u003c')};</script>` : '';
  return `<!doctype html><html><head><meta charset="utf-8"><title>Skema</title></head>
<body style="margin:0">${links}${script}</body></html>`;
}

// A site page with another site's page in a frame at (0, 0), 400 x 200. A
// number the frame posts to it is kept in window.frameTries, and the word
// 'pressed' counts in window.framePresses.
function framed_page({ src }) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>Bingkai · Mirelkin</title></head>
<body style="margin:0"><iframe id="frame" src="${esc(src)}" style="position:absolute;left:0;top:0;border:0"
 width="400" height="200"></iframe>
<script>window.frameTries = 0; window.framePresses = 0; addEventListener('message', (e) => {
  if (typeof e.data === 'number') window.frameTries = e.data;
  if (e.data === 'pressed') window.framePresses++; });</script></body></html>`;
}

// What a page may do only on the user's action, one control a row (40 px
// apart from (10, 10), 300 x 30, so that a test can click them inside a
// frame too): a PDF attachment, a mail link, and buttons that send the top
// frame to a blob document of this page's own, to about:blank and to one of
// the program's local pages. It counts the presses of a mouse button on it
// in window.presses, and in a frame tells its parent 'pressed' for each.
// What it does by itself: with ?driveby, 20
// attachments in hidden frames as it loads (driveBy(n) does it later); with
// ?flood, a mail address every 100 ms (window.tries counts them, and a frame
// posts the count to its parent).
const k_action_rows = ['pdf', 'mail', 'blob', 'about', 'local'];

function actions_page({ mode }) {
  const at = (i) => `position:absolute;left:10px;top:${10 + 40 * i}px;width:300px;height:30px;display:block`;
  const fake = '<title>Log masuk</title><h1>Log masuk</h1><form><input name=p type=password></form>';
  const top = {
    blob: `top.location = window.URL.createObjectURL(new Blob([${JSON.stringify(fake)}], { type: 'text/html' }))`,
    about: "top.location = 'about:blank'",
    local: "top.location = 'mirelkin://app.localhost/rail.html'",
  };
  const rows = [
    `<a id="pdf" href="/attach/Dokumen.pdf" style="${at(0)}">Dokumen (PDF)</a>`,
    `<a id="mail" href="mailto:klik@pautan.example" style="${at(1)}">E-mel</a>`,
    ...['blob', 'about', 'local'].map((k, i) =>
      `<button id="${k}" onclick="${esc(top[k])}" style="${at(2 + i)}">${k}</button>`),
  ].join('\n');
  return `<!doctype html><html><head><meta charset="utf-8"><title>Tindakan</title></head>
<body style="margin:0">${rows}
<script>
window.driveBy = (n) => {
  for (let i = 0; i < n; i++) {
    const f = document.createElement('iframe');
    f.style.display = 'none';
    f.src = '/attach/x.' + (i % 2 ? 'txt' : 'pdf');
    document.body.append(f);
  }
};
window.tries = 0;
window.presses = 0;
addEventListener('mousedown', () => {
  window.presses++;
  if (parent !== window) parent.postMessage('pressed', '*');
}, true);
${mode === 'driveby' ? 'driveBy(20);' : ''}
${mode === 'flood' ? `setInterval(() => {
  window.tries++;
  if (parent !== window) parent.postMessage(window.tries, '*');
  location.href = 'mailto:banjir@pautan.example';
}, 100);` : ''}
</script></body></html>`;
}

module.exports = { app_page, notifications_page, links_page, links_add_page, simple_page, link_page,
                   schemes_page, framed_page, k_scheme_targets, actions_page, k_action_rows };
