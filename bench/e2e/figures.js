'use strict';
// What the benches share: reading their command line and writing figures.

// The value after `name` on the command line, or `dflt`.
function opt(name, dflt, argv = process.argv.slice(2)) {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : dflt;
}

// The median of the finite numbers of `xs` (NaN when there are none).
function median(xs) {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// The p-th percentile of `xs`.
function pct(xs, p) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
}

const mib = (kb) => (kb / 1024).toFixed(1);
const fmt = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : 'n/a');

// The site page's load end as wall-clock milliseconds: the page's own
// timestamp, so how often it is asked for does not change it (0 until then,
// and on a page that is not the site's).
const k_load_end = `(() => { if (!/^https?:$/.test(location.protocol)) return 0;
  const n = performance.getEntriesByType('navigation')[0];
  return n && n.loadEventEnd > 0 ? performance.timeOrigin + n.loadEventEnd : 0; })()`;

module.exports = { opt, median, pct, mib, fmt, k_load_end };
