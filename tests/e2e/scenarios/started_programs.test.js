'use strict';
// What the programs that the program starts inherit: the system's default
// handler gets the environment the program was started with. The program's
// own settings for itself and its engine (how to draw, the engine's
// sandbox) never reach it, nor the one-use token of its own launch; what
// the user set themselves reaches it as the user set it.
const assert = require('node:assert/strict');
const { wait_for } = require('../lib/harness');
const { use_run, step } = require('../lib/scenario');

const h = use_run({ name: 'started', tray: 'xembed' });
// What the program sets for itself on this desktop (a display whose GL is a
// software rasteriser, run as root) when the user has not.
const k_own_settings = ['QT_XCB_GL_INTEGRATION', 'QT_QUICK_BACKEND', 'QTWEBENGINE_DISABLE_SANDBOX'];

// Chooses "Muat turun versi terkini" in the tray menu; gives the
// environment the default handler got for it.
async function open_download_page(run) {
  const before = run.opener_calls().length;
  // From the bottom: Keluar, Muat turun versi terkini.
  await run.tray_menu_keys(['Up', 'Up', 'Return']);
  const calls = await wait_for('the default handler to be started', () => {
    const c = run.opener_calls();
    return c.length > before ? c : null;
  });
  assert.deepEqual(calls[calls.length - 1], [`https://${run.site_host}/muat-turun`]);
  const envs = run.opener_envs();
  assert.equal(envs.length, calls.length);
  return envs[envs.length - 1];
}

step(h, 'the default handler gets the environment the program was started with, and nothing of its own', async (run) => {
  const env = await open_download_page(run);
  for (const name of k_own_settings) assert.equal(env[name], undefined, `${name}=${env[name]}`);
  const given = run.program_env();
  for (const [name, value] of Object.entries(given)) assert.equal(env[name], value, name);
  // Nothing else, but the working folder that the stub's shell adds.
  assert.deepEqual(Object.keys(env).filter((name) => !(name in given) && name !== 'PWD'), []);
});

step(h, 'what the user set themselves reaches it as the user set it', async (run) => {
  await run.stop_program();
  // And a startup-notification token, which was the program's own launch's.
  run.opts.extra_env = { QT_QUICK_BACKEND: 'software', QTWEBENGINE_DISABLE_SANDBOX: 'yes',
                         DESKTOP_STARTUP_ID: `e2e-${process.pid}_TIME0` };
  await run.relaunch();
  const env = await open_download_page(run);
  assert.equal(env.QT_QUICK_BACKEND, 'software');
  assert.equal(env.QTWEBENGINE_DISABLE_SANDBOX, 'yes');
  // The user chose the scene graph: the program chose nothing of its own.
  assert.equal(env.QT_XCB_GL_INTEGRATION, undefined);
  assert.equal(env.DESKTOP_STARTUP_ID, undefined);
});
