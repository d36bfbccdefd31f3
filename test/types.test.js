'use strict';
// The declarations compile against a small consumer.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

test('index.d.ts compiles against a consumer with tsc --noEmit', () => {
  const tsc = require.resolve('typescript/bin/tsc');
  const run = spawnSync(process.execPath, [tsc, '-p', path.join(__dirname, 'types', 'tsconfig.json')], {
    encoding: 'utf8', timeout: 120000,
  });
  assert.equal(run.status, 0, run.stdout + run.stderr);
});
