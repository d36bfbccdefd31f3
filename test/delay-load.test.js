'use strict';
// The module's Node-API imports are bound when first called, against whatever
// executable loaded it. A host that lacks one of them must see the call that
// needs it fail with an error, and the module go on answering the rest.
// Windows only: our own small host (test/native/napi_host/), whole and
// without napi_create_double, loads the module under test.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { isWindows, addonPath, programsDir } = require('./support/addon');
const { NATIVE } = require('../lib/names');

const EXPORTS = NATIVE.join(',');

function host(program, calls) {
  const run = spawnSync(path.join(programsDir, program), [addonPath, ...calls],
    { encoding: 'utf8', windowsHide: true, timeout: 120000 });
  assert.equal(run.error, undefined, `${program} ran to its end (${run.error})`);
  return { status: run.status, lines: run.stdout.split(/\r?\n/).filter(Boolean), stderr: run.stderr };
}

const calls = ['getDeviceId', 'getDiskCapacity:"C:\\"', 'getAppVersion:1', 'getDeviceId'];

test('a host without one Node-API function fails the call that needs it, and only that call', {
  skip: isWindows ? false : 'the module binds Node-API lazily only on Windows',
}, () => {
  const whole = host('napi_host.exe', calls);
  assert.equal(whole.status, 0, whole.stderr);
  assert.equal(whole.lines[0], `module Hello exports: ${EXPORTS}`);
  assert.match(whole.lines[2], /^getDiskCapacity -> \d+$/, 'the whole host answers');

  const lacking = host('napi_host_lacking.exe', calls);
  assert.equal(lacking.status, 0, lacking.stderr);
  const deviceId = lacking.lines[1];
  assert.match(deviceId, /^getDeviceId -> "[^"]+"$/);
  assert.deepEqual(lacking.lines, [
    `module Hello exports: ${EXPORTS}`,
    deviceId,
    'getDiskCapacity threw Error: the host does not provide the Node-API function napi_create_double',
    // A C++ exception of the module still reaches the caller as a TypeError.
    'getAppVersion threw TypeError: A string was expected',
    deviceId,
    'done',
  ]);
});
