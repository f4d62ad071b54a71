'use strict';
// The user's own input, through the X server (xdotool), as a person's mouse
// would give it: the program sees it as input from the window system. A
// click sent over the DevTools protocol (Cdp.click) reaches the page as an
// activation but never passes through the program's windows, so the
// program cannot tell it from a page's own doing.

// The point of window "main" (its client area) under a point of a content
// view's viewport: content views fill the window's height and lie right of
// the rail, so the view's offset is what the window has beyond the page's
// viewport.
async function window_point(run, cdp, x, y) {
  const w = await run.main_window();
  const st = await run.window_state(w);
  const [inner_w, inner_h] = await cdp.eval('[window.innerWidth, window.innerHeight]');
  return { window: w, x: Math.round(st.width - inner_w + x), y: Math.round(st.height - inner_h + y) };
}

// A left click at a point of a content view's viewport (CSS pixels; the
// display's scale factor is 1).
async function user_click_at(run, cdp, x, y) {
  const p = await window_point(run, cdp, x, y);
  await run.x('xdotool', ['mousemove', '--window', p.window, String(p.x), String(p.y), 'sleep', '0.1', 'click', '1']);
}

// A left click on the centre of the first element that matches `selector`
// in the view's top document, made again until the page has taken it (see
// user_click_taken; the page gets a counter of presses for that, and a page
// that has gone away has taken it).
async function user_click(run, cdp, selector) {
  await cdp.eval(`if (!window.__userPressCounter) { window.__userPressCounter = true; window.__userPresses = 0;
    addEventListener('mousedown', () => { window.__userPresses++; }, true); } true`, { gesture: false });
  const c = await cdp.center_of(selector);
  if (!c) throw new Error(`no element ${selector} in ${cdp.target.url}`);
  if (c.w <= 0 || c.h <= 0) throw new Error(`element ${selector} has no size (${c.w} x ${c.h})`);
  await user_click_taken(run, cdp, c.x, c.y, () => cdp.eval('window.__userPresses ?? Infinity'));
}

// A left click at a point of a content view's viewport that the page is
// seen to take: `presses()` counts the presses that the page has had. A
// page that has only just loaded may not take the first (the engine drops
// input until it has drawn the page), so the click is made again, a few
// times at most, until the count rises.
async function user_click_taken(run, cdp, x, y, presses, { attempts = 5, wait_ms = 1000 } = {}) {
  const before = await presses();
  for (let i = 0; i < attempts; i++) {
    await user_click_at(run, cdp, x, y);
    const end = Date.now() + wait_ms;
    while (Date.now() < end) {
      if ((await presses()) > before) return;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  throw new Error(`the page did not take a click at (${x}, ${y}) in ${attempts} attempts`);
}

module.exports = { user_click, user_click_at, user_click_taken, window_point };
