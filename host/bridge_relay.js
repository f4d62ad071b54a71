// The bridge's relay: runs at document creation in the top frame, in a world
// of its own that the page's scripts cannot reach. Only this script can talk
// to the host's channel, so what the page sends is bounded here before the
// host reads any of it. The page talks to it through DOM events on window
// (see bridge_page.js). {{LIMIT}} is the largest message, in UTF-16 units.
// A document that the host says could never be granted a call has each call
// refused here, with the host's own text (REFUSED_BEFORE, the command's
// name, REFUSED_AFTER), and nothing of it is sent.
(function () {
  'use strict';
  if (window.__mirelkinBridgeToken) return;
  var LIMIT = {{LIMIT}};
  var REFUSED_BEFORE = {{REFUSED_BEFORE}};
  var REFUSED_AFTER = {{REFUSED_AFTER}};
  var pending = new Map(); // id -> call, until answered
  var waiting = [];
  var mine = new Set();
  var token = null;
  var refusing = false; // with the current token: no call could be granted
  var host = null;
  function tell(type, value) {
    window.dispatchEvent(new CustomEvent('mirelkin-bridge:' + type, { detail: JSON.stringify(value) }));
  }
  // Whether calls can go now: the host needs the channel, a refusal does not.
  function ready() { return token !== null && (refusing || host !== null); }
  function send(call) {
    if (!refusing) {
      host.invoke(token, call.id, call.command, call.body, call.bytes);
      return;
    }
    pending.delete(call.id);
    tell('answer', { id: call.id, ok: false, payload: REFUSED_BEFORE + call.command + REFUSED_AFTER });
  }
  function flush() {
    if (!ready()) return;
    var calls = waiting;
    waiting = [];
    calls.forEach(send);
  }
  Object.defineProperty(window, '__mirelkinBridgeToken', {
    value: function (t, mayGrant) {
      token = String(t);
      refusing = mayGrant === false;
      mine.add(token);
      flush();
    },
    enumerable: false, configurable: false, writable: false
  });
  window.addEventListener('mirelkin-bridge:call', function (e) {
    var d = e.detail;
    // Anything the page's own wrapper would not send is dropped unanswered.
    if (typeof d !== 'string' || d.length > LIMIT) return;
    var call;
    try { call = JSON.parse(d); } catch (err) { return; }
    if (!call || !Number.isSafeInteger(call.id) || typeof call.command !== 'string' ||
        typeof call.body !== 'string' || typeof call.bytes !== 'boolean' || pending.has(call.id)) return;
    call = { id: call.id, command: call.command, body: call.body, bytes: call.bytes };
    pending.set(call.id, call);
    if (ready()) send(call); else waiting.push(call);
  });
  window.addEventListener('mirelkin-bridge:hello', function () { tell('ready', true); });
  tell('ready', true);
  try {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      host = channel.objects.mirelkinHost;
      host.answered.connect(function (t, id, ok, payload) {
        if (!mine.has(t) || !pending.has(id)) return;
        pending.delete(id);
        tell('answer', { id: id, ok: ok, payload: payload });
      });
      // A call sent just before this document navigated within itself
      // comes back unjudged; it goes again with the token that followed.
      host.stale.connect(function (t, id) {
        if (!mine.has(t) || !pending.has(id)) return;
        var call = pending.get(id);
        if (token !== null && token !== t) { send(call); return; }
        token = null;
        waiting.push(call);
        host.requestToken();
      });
      host.requestToken();
      flush();
    });
  } catch (e) {}
})();
