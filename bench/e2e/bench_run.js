'use strict';
// The harness's Run with one more kind of start for the benchmarks: the floor
// (bench/floor), one bare web view on the site's first address, started with
// the same environment as the program.
const fs = require('node:fs');
const path = require('node:path');
const { Run, wait_for } = require(path.join(__dirname, '..', '..', 'tests', 'e2e', 'lib', 'harness'));

const k_repo = path.resolve(__dirname, '..', '..');

function floor_path() {
  const p = process.env.MIRELKIN_FLOOR || path.join(k_repo, 'build', 'bench', 'floor', 'mirelkin_floor');
  if (!fs.existsSync(p)) throw new Error(`the floor is not built: ${p} (set MIRELKIN_FLOOR)`);
  return p;
}

class BenchRun extends Run {
  // opts.launcher 'floor' starts the floor; anything else is the harness's.
  async start_program() {
    if (this.opts.launcher !== 'floor') return super.start_program();
    this.started_at = Date.now();
    this.program_file = floor_path();
    this.program = this.spawn_child('program', this.program_file, [this.first_address()],
                                    { env: this.program_env(), detached: true });
    await wait_for('the floor\'s DevTools endpoint with the site view', async () => {
      if (!this.program.running()) throw new Error(`the floor ended ${JSON.stringify(this.program.exit)}: ${this.program.output.slice(-4000)}`);
      return (await this.targets()).some((x) => this.is_site_url(x.url));
    }, { timeout_ms: 30000, interval_ms: 50 });
    const site = await this.site_view();
    await wait_for('the floor\'s first page', async () => {
      const [href, state] = await site.eval('[location.href, document.readyState]');
      return this.is_site_url(href) && state === 'complete';
    }, { timeout_ms: 30000, interval_ms: 50 });
  }
}

module.exports = { BenchRun, floor_path };
