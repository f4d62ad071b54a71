'use strict';
// The program on a plain desktop: no notification area (no tray host at
// all), a command line full of Qt's and the engine's own options with no
// engine switches in the environment, and start-up failures that must end
// the process at once with their message.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { wait_for, sleep, free_port } = require('../lib/harness');
const { use_run, step } = require('../lib/scenario');

const h = use_run({ name: 'desktop', tray: 'none' });
const k_failure_status = 101;

// The window's ICCCM state: "Normal", "Iconic" (minimised), "Withdrawn" or
// null (never mapped, or hidden again).
async function wm_state(run, id) {
  const r = await run.x('xprop', ['-id', id, 'WM_STATE'], { allow_fail: true });
  const m = /window state: (\w+)/.exec(r.stdout);
  return m ? m[1] : null;
}

step(h, 'with no notification area, closing the window minimises it and the program goes on', async (run) => {
  const win = await run.main_window('Mirelkin');
  await wait_for('the window to be shown', () => run.window_viewable(win));
  await run.close_window(win);
  await wait_for('the window to be minimised', async () => (await wm_state(run, win)) === 'Iconic');
  await sleep(500);
  assert.equal(await wm_state(run, win), 'Iconic');
  assert.ok(run.program.running());
  const site = await run.site_view();
  assert.ok(run.is_site_url(await site.eval('location.href')));
});

step(h, 'with no notification area, --hidden starts the window minimised, not unseen', async (run) => {
  await run.stop_program();
  await run.relaunch(['--hidden']);
  const win = await run.main_window('Mirelkin');
  await wait_for('the window to be minimised', async () => (await wm_state(run, win)) === 'Iconic');
});

// Starts the program with `args` and the environment `env`; gives the child.
function start_plain(run, args, env) {
  return run.spawn_child(`plain-${Date.now()}`, run.program_file, args, { env, detached: true });
}

step(h, 'Qt\'s and the engine\'s options on the command line change nothing', async (run) => {
  await run.stop_program();
  // A server of another origin that grants no cross-origin reads.
  const other = http.createServer((req, res) => { res.writeHead(200, { 'Content-Type': 'text/plain' }); res.end('rahsia'); });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  const other_url = `http://127.0.0.1:${other.address().port}/x`;
  const sheet = path.join(run.root, 'big.qss');
  fs.writeFileSync(sheet, 'QWidget { min-width: 1500px; min-height: 950px; }\n');
  const dev_port = await free_port();
  run.devtools_port = await free_port();
  // No engine switches in the environment (the harness's resolver rules
  // included): Qt would then take its options from the command line.
  const env = { ...run.program_env() };
  delete env.QTWEBENGINE_CHROMIUM_FLAGS;
  const args = ['--webEngineArgs', `--remote-debugging-port=${dev_port}`, '--disable-web-security',
                '-platform', 'offscreen', '-reverse', '-stylesheet', sheet];
  const child = start_plain(run, args, env);
  run.program = child;
  try {
    // The engine's DevTools switch and its web-security switch.
    const rail = await run.rail_view();
    await wait_for('the rail page', async () => (await rail.eval('document.readyState')) === 'complete');
    const open = await new Promise((resolve) => {
      const s = net.connect(dev_port, '127.0.0.1');
      s.once('connect', () => { s.destroy(); resolve(true); });
      s.once('error', () => resolve(false));
    });
    assert.equal(open, false, `DevTools listens on ${dev_port}`);
    const read = await rail.eval(`fetch(${JSON.stringify(other_url)}).then((r) => r.text()).then((t) => 'read ' + t,
      (e) => 'refused')`);
    assert.equal(read, 'refused');
    // Qt's own: offscreen (nothing on the display), the style sheet.
    const win = await run.main_window('Mirelkin');
    await wait_for('the window to be shown', () => run.window_viewable(win));
    const { width, height } = await run.window_state(win);
    assert.ok(width < 1500 && height < 950, `the style sheet was applied: ${width} x ${height}`);
  } finally {
    other.close();
    await child.kill({ group: true });
  }
});

// Runs the program expecting a start-up failure; gives its exit and output.
async function failing_start(run, env, { wrap } = {}) {
  const [cmd, args] = wrap ? wrap(run.program_file) : [run.program_file, []];
  const child = run.spawn_child(`failing-${Date.now()}`, cmd, args, { env, detached: true });
  const exit = await child.wait_exit(20000);
  if (!exit) await child.kill({ group: true });
  return { exit, output: child.output };
}

step(h, 'a runtime folder path too long for a socket ends the start at once, with its message', async (run) => {
  const long = path.join(run.root, 'r'.repeat(60), 'u'.repeat(60));
  fs.mkdirSync(long, { recursive: true, mode: 0o700 });
  fs.chmodSync(long, 0o700);
  const { exit, output } = await failing_start(run, { ...run.program_env(), XDG_RUNTIME_DIR: long });
  assert.ok(exit, `the program did not end: ${output.slice(-2000)}`);
  assert.equal(exit.code, k_failure_status, output.slice(-2000));
  assert.match(output, /^Mirelkin failed to start: .*socket path too long/m);
  assert.ok(output.includes(long), output.slice(-2000));
});

step(h, 'another user\'s fallback runtime folder is refused, named, and the start ends', async (run) => {
  // The fallback folder lives in /tmp, shared by every user: the case runs
  // in a private mount namespace with a /tmp of its own.
  const probe = spawn('unshare', ['--mount', '--propagation', 'private', 'true']);
  const ok = await new Promise((r) => { probe.on('exit', (c) => r(c === 0)); probe.on('error', () => r(false)); });
  if (!ok) {
    process.stderr.write('skipped: no private mount namespace here (unshare --mount is refused)\n');
    return;
  }
  const uid = process.getuid();
  const folder = `/tmp/mirelkin-runtime-${uid}`;
  const env = { ...run.program_env(), QT_QPA_PLATFORM: 'offscreen' };
  delete env.XDG_RUNTIME_DIR;
  const script = `mount -t tmpfs tmpfs /tmp && mkdir -m 700 ${folder} && chown 65534:65534 ${folder} && exec "$0"`;
  const { exit, output } = await failing_start(run, env,
    { wrap: (program) => ['unshare', ['--mount', '--propagation', 'private', 'sh', '-c', script, program]] });
  assert.ok(exit, `the program did not end: ${output.slice(-2000)}`);
  assert.equal(exit.code, k_failure_status, output.slice(-2000));
  assert.match(output, /^Mirelkin failed to start: .*runtime folder/m);
  assert.ok(output.includes(folder), output.slice(-2000));
});
