// The page's side of the bridge: window.mirelkinBridge.invoke(command, args)
// gives a promise of the command's answer (rejected with the error text).
// Calls go to the relay in its own world as DOM events; they are held until
// the relay has said it listens. {{LIMIT}} as in bridge_relay.js.
(function () {
  'use strict';
  if (window.mirelkinBridge) return;
  var LIMIT = {{LIMIT}};
  var dispatch = window.dispatchEvent.bind(window);
  var Custom = CustomEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var pending = new Map();
  var held = [];
  var ready = false;
  var next = 1;
  function post(message) { dispatch(new Custom('mirelkin-bridge:call', { detail: message })); }
  window.addEventListener('mirelkin-bridge:ready', function () {
    if (ready) return;
    ready = true;
    var calls = held;
    held = [];
    calls.forEach(post);
  });
  window.addEventListener('mirelkin-bridge:answer', function (e) {
    var a;
    try { a = parse(e.detail); } catch (err) { return; }
    var call = a && pending.get(a.id);
    if (!call) return;
    pending.delete(a.id);
    if (!a.ok) { call.reject(a.payload); return; }
    var value = null;
    try { value = parse(a.payload); } catch (err) { call.reject(String(err)); return; }
    call.resolve(value);
  });
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      var message;
      try {
        var body = bytes ? '{}' : stringify(args === undefined ? {} : args);
        if (typeof body !== 'string') body = 'null';
        message = stringify({ id: id, command: String(command), body: body, bytes: bytes });
      } catch (e) {
        reject(String(e));
        return;
      }
      if (message.length > LIMIT) {
        reject('the call is too large: more than ' + LIMIT + ' characters');
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      if (ready) post(message); else held.push(message);
    });
  }
  Object.defineProperty(window, 'mirelkinBridge', {
    value: Object.freeze({ invoke: invoke }),
    enumerable: false, configurable: false, writable: false
  });
  dispatch(new Custom('mirelkin-bridge:hello'));
})();
