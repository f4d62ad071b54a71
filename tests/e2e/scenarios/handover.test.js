'use strict';
// A later launch hands over to the running copy before it makes anything of
// its own: one whose display cannot be reached still brings the running
// copy's window back and ends with 0, saying nothing.
const assert = require('node:assert/strict');
const { wait_for } = require('../lib/harness');
const { use_run, step } = require('../lib/scenario');

const h = use_run({ name: 'handover', tray: 'xembed' });

// A later launch with the run's environment changed by `change`; gives its
// exit and output.
async function launch_with(run, name, change) {
  const env = { ...run.program_env() };
  change(env);
  const c = run.spawn_child(`second-${name}-${Date.now()}`, run.program_file, [], { env, detached: true });
  const exit = await c.wait_exit(20000);
  if (!exit) {
    await c.kill({ group: true });
    throw new Error(`the launch did not end within 20 s: ${c.output}`);
  }
  return { ...exit, output: c.output };
}

step(h, 'a launch that could reach no display hands over, and the hidden window comes back', async (run) => {
  const win = await run.main_window('Mirelkin');
  await wait_for('the window shown', () => run.window_viewable(win));
  const rows = [
    ['no DISPLAY', (env) => { delete env.DISPLAY; }],
    ['a display that does not exist', (env) => { env.DISPLAY = ':9876'; }],
  ];
  for (const [name, change] of rows) {
    await run.close_window(win);
    await wait_for('the window hidden', async () => !(await run.window_viewable(win)));
    const second = await launch_with(run, name.replace(/\W+/g, '-'), change);
    assert.deepEqual([second.code, second.signal, second.output], [0, null, ''], name);
    await wait_for(`the window back after the launch with ${name}`, () => run.window_viewable(win));
  }
  assert.ok(run.program.running());
});
