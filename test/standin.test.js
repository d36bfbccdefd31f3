'use strict';
// The stand-in's own unit tests (GoogleTest, built beside the host module):
// argument splitting, time-outs, reaping and elevation, which the module's
// fixed calls cannot reach from JavaScript.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { isWindows } = require('./support/addon');

const binary = path.join(__dirname, '..', 'build', 'Release', 'standin_tests');

test('the stand-in unit tests pass', {
  skip: isWindows ? 'the stand-in exists only on the host build' : false,
}, (t) => {
  assert.ok(fs.existsSync(binary), `${binary} is not built (the host build needs GoogleTest: libgtest-dev)`);
  const run = spawnSync(binary, [], { encoding: 'utf8', timeout: 120000 });
  const summary = run.stdout.split('\n').filter((l) => /^\[(==========|  PASSED  |  FAILED  )\]/.test(l));
  for (const line of summary) t.diagnostic(line);
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
});
