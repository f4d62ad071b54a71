(function () {
  // Only the site's own top-level documents; frames and other hosts are left alone.
  if (window.top !== window || location.host !== '{{MIRELKIN_SITE_HOST}}') return;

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

  document.addEventListener(
    'click',
    function (e) {
      var t = e.target;
      var a = t && t.closest ? t.closest('a[href]') : null;
      if (!a || a.hasAttribute('download')) return;
      var to = pdf(a.href);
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
      if (!a || !a.href || a.hasAttribute('download')) return;
      e.preventDefault();
      location.href = a.href;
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

  var key = 'mirel-desktop-last';
  var last = 0;
  try {
    last = parseInt(localStorage.getItem(key) || '0', 10);
  } catch (e) {}
  if (isNaN(last)) last = 0;

  function tick() {
    fetch('/notifications/feed?after=' + last, {credentials: 'same-origin'})
      .then(function (r) {
        if (!r.ok) return null;
        return r.json();
      })
      .then(function (j) {
        if (!j || j.ok !== true) return;
        // With nothing known yet the backlog is only recorded, never shown.
        if (last > 0) {
          j.items.forEach(function (it) {
            inv('notify', {title: it.title, body: it.body || ''});
          });
        }
        var seen = Number(j.last);
        if (seen > last) last = seen;
        try {
          localStorage.setItem(key, String(last));
        } catch (e) {}
        inv('set_unread', {n: j.unread});
      })
      .catch(function () {});
  }

  setTimeout(tick, 2500);
  setInterval(tick, 60000);
})();
