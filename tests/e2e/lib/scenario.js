'use strict';
// Shared frame of a scenario file: one run of the program for the whole file
// (started in `before`, ended in `after`), and `step`, a test that adds the
// run's state (program output, folder, a screenshot) to its failure.
const { test, before, after } = require('node:test');
const path = require('node:path');
const { Run } = require('./harness');

function use_run(opts, { setup } = {}) {
  const holder = { run: null };
  before(async () => {
    const run = new Run(opts);
    holder.run = run;
    if (setup) run.before_program = setup;
    await run.start();
  }, { timeout: 90000 });
  after(async () => {
    if (holder.run) await holder.run.stop();
  }, { timeout: 60000 });
  return holder;
}

function step(holder, name, a, b) {
  const [{ timeout = 90000 } = {}, fn] = typeof a === 'function' ? [{}, a] : [a, b];
  test(name, { timeout }, async () => {
    const run = holder.run;
    if (!run || !run.program) throw new Error('the program did not start (see the first failure)');
    try {
      await fn(run);
    } catch (e) {
      run.failed = true;
      if (run.root) {
        const shot = path.join(run.root, 'logs', `failure-${Date.now()}.png`);
        await run.screenshot(shot).catch(() => {});
        e.message += `\n[screen: ${shot}]\n${run.describe()}`;
      }
      throw e;
    }
  });
}

module.exports = { use_run, step };
