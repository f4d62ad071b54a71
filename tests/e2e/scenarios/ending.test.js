'use strict';
// The ways the program ends, at their edges: end requests that come in a
// row, the single-instance socket on every way out, and a launch while the
// program is still ending.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { wait_for, sleep } = require('../lib/harness');
const { use_run, step } = require('../lib/scenario');

const h = use_run({ name: 'ending', tray: 'sni' });

const socket_of = (run) => path.join(run.runtime_dir, 'com.mirelkin.app-siw');

// Stores a value and a cookie from the site's page; gives the value.
async function store_in_page(run, tag) {
  const site = await run.site_view();
  const value = `${tag}-${Date.now()}`;
  await site.eval(`localStorage.setItem('kekal', ${JSON.stringify(value)});
    document.cookie = 'rasa=${value}; max-age=86400; path=/; secure; samesite=lax'; true`);
  assert.equal(await site.eval("localStorage.getItem('kekal')"), value);
  return value;
}

// What the next run's page has of what was stored.
async function stored_in_next_run(run) {
  await run.relaunch([]);
  const site = await run.site_view();
  return { value: await site.eval("localStorage.getItem('kekal')"), cookie: await site.eval('document.cookie') };
}

// Each step starts from a running copy, whatever the step before left.
async function running(run) {
  if (!run.program.running()) await run.relaunch([]);
}

function send(target, signal) {
  try { process.kill(target, signal); } catch { /* already gone: the end was quicker than the gap */ }
}

step(h, 'requests to end that come in a row wait for the end: the page\'s value and cookie are kept, and the process ends by the signal', { timeout: 180000 }, async (run) => {
  // However quick the end is, some of these come while it runs.
  const rows = [
    { name: 'two SIGTERMs at once', signal: 'SIGTERM', gap_ms: 0, group: false },
    { name: 'two SIGTERMs 5 ms apart', signal: 'SIGTERM', gap_ms: 5, group: false },
    { name: 'two SIGTERMs 15 ms apart', signal: 'SIGTERM', gap_ms: 15, group: false },
    { name: 'two SIGTERMs 30 ms apart', signal: 'SIGTERM', gap_ms: 30, group: false },
    // Ctrl-C reaches the whole process group.
    { name: 'two Ctrl-C at once', signal: 'SIGINT', gap_ms: 0, group: true },
    { name: 'two Ctrl-C 10 ms apart', signal: 'SIGINT', gap_ms: 10, group: true },
    { name: 'SIGHUP, then SIGTERM', signal: 'SIGHUP', then: 'SIGTERM', gap_ms: 30, group: false },
  ];
  // Every row runs; what went wrong in each is told at the end.
  const wrong = [];
  for (const row of rows) {
    const value = await store_in_page(run, row.signal);
    const target = row.group ? -run.program.pid : run.program.pid;
    send(target, row.signal);
    if (row.gap_ms > 0) await sleep(row.gap_ms);
    send(target, row.then || row.signal);
    const exit = await run.program.wait_exit(15000);
    assert.ok(exit, `${row.name}: the program did not end`);
    if (exit.code !== null || exit.signal !== row.signal) wrong.push(`${row.name}: ended ${JSON.stringify(exit)}`);
    if (fs.existsSync(socket_of(run))) wrong.push(`${row.name}: the socket is left behind`);
    const next = await stored_in_next_run(run);
    if (next.value !== value) wrong.push(`${row.name}: the stored value is ${JSON.stringify(next.value)}`);
    if (!next.cookie.includes(`rasa=${value}`)) wrong.push(`${row.name}: the cookies are ${JSON.stringify(next.cookie)}`);
  }
  assert.deepEqual(wrong, []);
});

step(h, '"Keluar" ends with 0 and leaves no socket behind', async (run) => {
  await running(run);
  assert.ok(fs.existsSync(socket_of(run)), 'the running copy has no socket');
  await run.sni_menu_click('Keluar');
  const exit = await run.program.wait_exit(15000);
  assert.ok(exit, 'the program did not end');
  assert.deepEqual([exit.code, exit.signal], [0, null]);
  assert.equal(fs.existsSync(socket_of(run)), false, 'the socket is left behind');
  await run.relaunch([]);
});

step(h, '"Keluar", then at once a new launch: a program with a window is running 10 s later', async (run) => {
  await running(run);
  const ending = run.program;
  const socket = socket_of(run);
  const old_win = await run.main_window('Mirelkin');
  const clicked = Date.now();
  await run.sni_menu_click('Keluar');
  // The launch must come while the end runs, however quick it is here: the
  // ending copy is held still (SIGSTOP) once it shows that its end began
  // (its socket or its window gone) and goes on 1.5 s after the launch.
  await wait_for('the end to begin', async () => !fs.existsSync(socket) ||
    (await run.x('xwininfo', ['-id', old_win], { allow_fail: true })).code !== 0, { interval_ms: 2 });
  send(ending.pid, 'SIGSTOP');
  const resume = setTimeout(() => send(ending.pid, 'SIGCONT'), 1500);
  try {
    await run.relaunch([]);
  } finally {
    clearTimeout(resume);
    send(ending.pid, 'SIGCONT');
  }
  assert.notEqual(run.program.pid, ending.pid);
  const exit = await ending.wait_exit(15000);
  assert.ok(exit, 'the copy that was asked to end did not');
  assert.deepEqual([exit.code, exit.signal], [0, null]);
  const win = await run.main_window('Mirelkin');
  await wait_for('the new copy\'s window shown', () => run.window_viewable(win));
  await sleep(Math.max(0, clicked + 10000 - Date.now()));
  assert.ok(run.program.running(), `the new copy ended: ${JSON.stringify(run.program.exit)}`);
  assert.ok(await run.window_viewable(win), 'the new copy\'s window is gone');
  assert.ok(fs.existsSync(socket_of(run)), 'the new copy has no socket');
  // It is the running copy: a later launch hands over to it.
  const second = await run.second_launch([]);
  assert.equal(second.code, 0);
  assert.ok(run.program.running());
});
