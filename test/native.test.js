'use strict';
// The C++ unit tests (GoogleTest, built beside the host module) of what the
// module's fixed calls cannot reach from JavaScript.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { isWindows } = require('./support/addon');

const binaries = [
  { name: 'standin_tests', covers: 'the stand-in: argument splitting, time-outs, reaping, elevation, events and change notification' },
  { name: 'registry_tests', covers: 'the registry primitives (value text, subkey listing, key watch) and the uninstall wait with short bounds' },
  { name: 'apps_tests', covers: 'the companion module\'s native side (the delta of a location\'s list, the promise forms\' pools)' },
  { name: 'installer_tests', covers: 'the installer primitives: type detection, exit-code meanings, the process-tree follower' },
];

const release = path.join(__dirname, '..', 'build', 'Release');
// The host build leaves this note when it found no GoogleTest to build them with.
const skippedNote = path.join(release, 'unit-tests-skipped.txt');
const notBuilt = fs.existsSync(skippedNote) ? fs.readFileSync(skippedNote, 'utf8').trim() : false;

for (const { name, covers } of binaries) {
  test(`the unit tests of ${covers} pass`, {
    skip: isWindows ? 'the unit tests belong to the host build' : notBuilt,
  }, (t) => {
    const binary = path.join(release, name);
    assert.ok(fs.existsSync(binary), `${binary} is not built (the host build needs GoogleTest: libgtest-dev)`);
    const run = spawnSync(binary, [], { encoding: 'utf8', timeout: 120000 });
    const summary = run.stdout.split('\n').filter((l) => /^\[(==========|  PASSED  |  FAILED  )\]/.test(l));
    for (const line of summary) t.diagnostic(line);
    assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  });
}
