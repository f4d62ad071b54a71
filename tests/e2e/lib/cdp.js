'use strict';
// A small client of the DevTools protocol over one page's websocket: the
// engine exposes every web view of the program as a page target.

const http = require('node:http');
const WebSocket = require('ws');

function get_json(port, path, timeout_ms = 3000) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path, timeout: timeout_ms }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { body += c; });
      res.on('end', () => {
        try { resolve(JSON.parse(body)); } catch (e) { reject(new Error(`bad JSON from ${path}: ${e.message}`)); }
      });
    });
    req.on('timeout', () => req.destroy(new Error(`timed out: GET ${path}`)));
    req.on('error', reject);
  });
}

// Every page target: [{id, type, url, title, webSocketDebuggerUrl}].
async function list_targets(port) {
  const all = await get_json(port, '/json/list');
  return all.filter((t) => t.type === 'page');
}

class Cdp {
  constructor(ws, target) {
    this.ws = ws;
    this.target = target;
    this.next_id = 1;
    this.pending = new Map();
    this.listeners = new Set();
    this.closed = false;
    ws.on('message', (data) => {
      let msg;
      try { msg = JSON.parse(String(data)); } catch { return; }
      if (msg.id !== undefined && this.pending.has(msg.id)) {
        const { resolve, reject, timer, method } = this.pending.get(msg.id);
        this.pending.delete(msg.id);
        clearTimeout(timer);
        if (msg.error) reject(new Error(`${method}: ${msg.error.message} ${msg.error.data || ''}`.trim()));
        else resolve(msg.result);
      } else if (msg.method) {
        for (const l of this.listeners) l(msg);
      }
    });
    ws.on('close', () => {
      this.closed = true;
      for (const { reject, timer, method } of this.pending.values()) {
        clearTimeout(timer);
        reject(new Error(`${method}: the page's DevTools connection closed`));
      }
      this.pending.clear();
    });
    ws.on('error', () => {});
  }

  static connect(target, timeout_ms = 5000) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false, handshakeTimeout: timeout_ms });
      ws.once('open', () => resolve(new Cdp(ws, target)));
      ws.once('error', (e) => reject(new Error(`DevTools connect to ${target.url}: ${e.message}`)));
    });
  }

  send(method, params = {}, timeout_ms = 10000) {
    if (this.closed) return Promise.reject(new Error(`${method}: connection closed`));
    const id = this.next_id++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer within ${timeout_ms} ms`));
      }, timeout_ms);
      this.pending.set(id, { resolve, reject, timer, method });
      this.ws.send(JSON.stringify({ id, method, params }));
    });
  }

  on(fn) { this.listeners.add(fn); return () => this.listeners.delete(fn); }

  // Evaluates an expression in the page and gives its value (promises are
  // awaited). A thrown exception becomes a rejected promise with its text.
  // `gesture` false evaluates it as a script of the page that no user action
  // started (no user activation).
  async eval(expression, { timeout_ms = 10000, gesture = true } = {}) {
    const r = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true,
                                                    userGesture: gesture }, timeout_ms);
    if (r.exceptionDetails) {
      const d = r.exceptionDetails;
      const text = (d.exception && (d.exception.description || d.exception.value)) || d.text;
      const err = new Error(`page threw: ${text}`);
      err.page_exception = text;
      throw err;
    }
    return r.result.value;
  }

  // Centre of the first element matching the selector, in CSS pixels of the
  // page's viewport, or null.
  async center_of(selector) {
    return this.eval(`(() => { const e = document.querySelector(${JSON.stringify(selector)});
      if (!e) return null; e.scrollIntoView({block: 'center', inline: 'center'});
      const r = e.getBoundingClientRect(); return {x: r.left + r.width / 2, y: r.top + r.height / 2,
      w: r.width, h: r.height}; })()`);
  }

  // A real mouse click (press and release) at a point of the viewport.
  async click_at(x, y, button = 'left') {
    const buttons = { left: 1, right: 2, middle: 4 }[button];
    await this.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
    await this.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button, buttons, clickCount: 1 });
    await this.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button, buttons: 0, clickCount: 1 });
  }

  async click(selector, button = 'left') {
    const c = await this.center_of(selector);
    if (!c) throw new Error(`no element ${selector} in ${this.target.url}`);
    if (c.w <= 0 || c.h <= 0) throw new Error(`element ${selector} has no size (${c.w} x ${c.h})`);
    await this.click_at(c.x, c.y, button);
  }

  async screenshot(file) {
    const r = await this.send('Page.captureScreenshot', { format: 'png' }, 15000);
    require('node:fs').writeFileSync(file, Buffer.from(r.data, 'base64'));
    return file;
  }

  close() {
    try { this.ws.close(); } catch { /* already gone */ }
  }
}

module.exports = { Cdp, list_targets, get_json };
