'use strict';
// The program on a plain desktop: no notification area (no tray host at
// all), a command line full of Qt's and the engine's own options with no
// engine switches in the environment, and start-up failures that must end
// the process at once with their message.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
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
  await run.claim_devtools_port();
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

step(h, 'without a display the start ends at once with the failure status and a line naming the display', async (run) => {
  // A display number nobody serves here.
  let unserved = 987;
  while (fs.existsSync(`/tmp/.X11-unix/X${unserved}`)) unserved++;
  const rows = [
    { name: 'DISPLAY unset', display: undefined, names: 'DISPLAY is not set' },
    { name: 'DISPLAY empty', display: '', names: 'DISPLAY is not set' },
    { name: 'a display nobody serves', display: `:${unserved}`, names: `":${unserved}"` },
  ];
  const wrong = [];
  for (const row of rows) {
    // As the harness starts it (X11 asked for), and as a plain desktop does.
    for (const platform of ['xcb', undefined]) {
      const name = `${row.name}, QT_QPA_PLATFORM ${platform || 'unset'}`;
      const env = { ...run.program_env(), DISPLAY: row.display, QT_QPA_PLATFORM: platform };
      for (const key of ['DISPLAY', 'QT_QPA_PLATFORM', 'WAYLAND_DISPLAY']) if (env[key] === undefined) delete env[key];
      const { exit, output } = await failing_start(run, env);
      if (!exit) {
        wrong.push(`${name}: did not end`);
        continue;
      }
      if (exit.code !== k_failure_status || exit.signal !== null) wrong.push(`${name}: ended ${JSON.stringify(exit)}`);
      const line = /^Mirelkin failed to start: .*$/m.exec(output);
      if (!line || !line[0].includes(row.names)) wrong.push(`${name}: said ${JSON.stringify(output.slice(-600))}`);
    }
  }
  assert.deepEqual(wrong, []);
});

step(h, 'an unsafe runtime folder is still refused, named, and the start ends', async (run) => {
  const loose = path.join(run.root, 'loose-runtime');
  fs.mkdirSync(loose, { mode: 0o755 });
  fs.chmodSync(loose, 0o755);
  const { exit, output } = await failing_start(run, { ...run.program_env(), XDG_RUNTIME_DIR: loose });
  assert.ok(exit, `the program did not end: ${output.slice(-2000)}`);
  assert.equal(exit.code, k_failure_status, output.slice(-2000));
  assert.match(output, /^Mirelkin failed to start: .*runtime folder .*mode 0755/m);
  assert.ok(output.includes(loose), output.slice(-2000));
});

step(h, 'without a runtime folder, another user\'s folder in /tmp changes nothing: the guard is in a folder of the user\'s own below the home', async (run) => {
  // The old fallback lived in /tmp, shared by every user: the case runs in a
  // private mount namespace with a /tmp of its own, where another user has
  // made that folder first.
  const probe = spawn('unshare', ['--mount', '--propagation', 'private', 'true']);
  const ok = await new Promise((r) => { probe.on('exit', (c) => r(c === 0)); probe.on('error', () => r(false)); });
  if (!ok) {
    process.stderr.write('skipped: no private mount namespace here (unshare --mount is refused)\n');
    return;
  }
  const uid = process.getuid();
  const taken = `/tmp/mirelkin-runtime-${uid}`;
  await run.claim_devtools_port();
  const env = { ...run.program_env(), QT_QPA_PLATFORM: 'offscreen' };
  delete env.XDG_RUNTIME_DIR;
  // The home lives below the run's folder in /tmp, which the private /tmp
  // hides: it is made anew inside it. So may the program itself (a tree
  // below /tmp): it is opened before and started through that descriptor.
  const script = `exec 9<"$0" && mount -t tmpfs tmpfs /tmp && mkdir -m 700 ${taken} && ` +
    `chown 65534:65534 ${taken} && mkdir -p "$HOME" && exec /proc/self/fd/9`;
  const child = run.spawn_child(`private-tmp-${Date.now()}`, 'unshare',
    ['--mount', '--propagation', 'private', 'sh', '-c', script, run.program_file], { env, detached: true });
  try {
    // The program's own files, seen through its mount namespace.
    const folder = `/proc/${child.pid}/root${env.HOME}/.cache/mirelkin-runtime-${os.hostname()}`;
    await wait_for('the guard\'s socket in the folder below the home', () => {
      if (!child.running()) throw new Error(`the program ended ${JSON.stringify(child.exit)}: ${child.output.slice(-2000)}`);
      return fs.existsSync(path.join(folder, 'com.mirelkin.app-siw'));
    }, { timeout_ms: 30000, interval_ms: 50 });
    const st = fs.lstatSync(folder);
    assert.ok(st.isDirectory());
    assert.equal(st.mode & 0o777, 0o700);
    assert.equal(st.uid, uid);
    const taken_st = fs.lstatSync(`/proc/${child.pid}/root${taken}`);
    assert.equal(taken_st.uid, 65534, 'the other user\'s folder was touched');
    assert.ok(child.running(), `the program ended: ${child.output.slice(-2000)}`);
  } finally {
    await child.kill({ group: true });
  }
});
