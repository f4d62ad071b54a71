(function () {
  // Only the site's own top-level documents; frames and other hosts are left alone.
  if (window.top !== window || location.host !== "{{MIRELKIN_SITE_HOST}}") return;

  // The program's answers and refusals are never looked at.
  function inv(cmd, args) {
    try {
      return window.mirelkinBridge.invoke(cmd, args || {});
    } catch (e) {}
  }

  window.print = function () {
    inv('print_page', {});
  };

  // A PDF of the site is fetched as a download (dl=1) instead of being shown in the view.
  function pdf(addr) {
    var u;
    try {
      u = new URL(addr, location.href);
    } catch (e) {
      return;
    }
    if (u.host !== location.host || !/\.pdf$/i.test(u.pathname)) return;
    u.searchParams.set('dl', '1');
    return u.href;
  }

  // A link's resolved address. In SVG `href` is an animated value, not a string,
  // so the attribute (or its older xlink form) is resolved as an HTML link's is.
  function href(a) {
    if (typeof a.href === 'string') return a.href;
    var raw = a.getAttribute('href');
    if (raw === null) raw = a.getAttributeNS('http://www.w3.org/1999/xlink', 'href');
    if (raw === null) return '';
    try {
      return new URL(raw, document.baseURI).href;
    } catch (e) {
      return '';
    }
  }

  document.addEventListener(
    'click',
    function (e) {
      var t = e.target;
      var a = t && t.closest ? t.closest('a[href]') : null;
      if (!a || a.hasAttribute('download')) return;
      var to = pdf(href(a));
      if (!to) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      location.href = to;
    },
    true
  );

  // The view has no second window: links that ask for one load in place.
  document.addEventListener(
    'click',
    function (e) {
      var t = e.target;
      var a = t && t.closest ? t.closest('a[target="_blank"]') : null;
      var to = a ? href(a) : '';
      if (!to || a.hasAttribute('download')) return;
      e.preventDefault();
      location.href = to;
    },
    true
  );

  window.open = function (url) {
    if (url !== undefined && url !== null && String(url) !== '') {
      location.href = pdf(url) || new URL(url, location.href).href;
    }
    return null;
  };

  // Signed out (401) means no links.
  fetch('/links/feed', {credentials: 'same-origin'})
    .then(function (r) {
      if (r.status === 401) return {ok: true, links: []};
      if (r.ok) return r.json();
      return null;
    })
    .then(function (j) {
      if (j && j.ok === true) inv('set_links', {links: j.links || []});
    })
    .catch(function () {});

  // A notification number as a reply or the storage gives it: a number, or
  // its text. It is taken when it is at least 0 and the decimal text it is
  // stored as reads back as the same whole number, so whole numbers beyond
  // 2^53 count too; fractions, 1e21 and above (written with an exponent),
  // non-numbers and texts that are not numbers give null.
  function number(x) {
    var n = typeof x === 'number' ? x : typeof x === 'string' ? Number(x) : NaN;
    return n >= 0 && parseInt(String(n), 10) === n ? n : null;
  }

  // The most notifications one poll shows: only a flood reaches it.
  var MOST = 20;

  var key = 'mirel-desktop-last';
  var last = 0;
  try {
    last = number(parseInt(localStorage.getItem(key) || '0', 10)) || 0;
  } catch (e) {}

  var polling = false;

  function tick() {
    // One poll at a time: a second one would ask with the same number and show
    // the same items again.
    if (polling) return;
    polling = true;
    var stop = new AbortController();
    // A reply that never ends must not hold back every later poll.
    var limit = setTimeout(function () {
      stop.abort();
    }, 30000);
    fetch('/notifications/feed?after=' + last, {credentials: 'same-origin', signal: stop.signal})
      .then(function (r) {
        if (!r.ok) return null;
        return r.json();
      })
      .then(function (j) {
        if (!j || j.ok !== true) return;
        // Items are new only when the reply moves the number on; a reply that
        // does not (a feed repeating itself) would show them again.
        var next = number(j.last);
        var moved = next !== null && next > last;
        // With nothing known yet the backlog is only recorded, never shown.
        if (last > 0) {
          if (!Array.isArray(j.items)) return;
          if (moved) {
            j.items
              .filter(function (it) {
                return it !== null && typeof it === 'object' && typeof it.title === 'string';
              })
              // In the service's order; a flood of items must not become a
              // flood of desktop notifications.
              .slice(0, MOST)
              .forEach(function (it) {
                inv('notify', {title: it.title, body: typeof it.body === 'string' ? it.body : ''});
              });
          }
        }
        if (moved) last = next;
        try {
          localStorage.setItem(key, String(last));
        } catch (e) {}
        inv('set_unread', {n: j.unread});
      })
      .catch(function () {})
      .then(function () {
        clearTimeout(limit);
        polling = false;
      });
  }

  setTimeout(tick, 2500);
  setInterval(tick, 60000);
})();
