'use strict';
// A sanitizer's runtime reaches the suite's node processes and nothing else
// they start (test/support/preload.js, docs/contributing.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { isWindows } = require('./support/addon');

const preloadModule = path.join(__dirname, 'support', 'preload.js');

test('HELLO_TEST_PRELOAD becomes LD_PRELOAD for node processes only, however they are started', {
  skip: isWindows ? 'a preloaded runtime is a host build\'s' : false,
}, () => {
  // A library every process has anyway stands for the runtime.
  const runtime = spawnSync('sh', ['-c', 'ldd /bin/sh | awk \'/libc\\.so/ {print $3}\''], { encoding: 'utf8' }).stdout.trim();
  assert.ok(runtime, 'no libc found to stand for the runtime');
  const script = `
    const cp = require('node:child_process');
    const node = [process.execPath, ['-p', 'process.env.LD_PRELOAD || ""']];
    const shell = ['sh', ['-c', 'printf "%s\\\\n" "$LD_PRELOAD"']];
    const seen = {
      self: process.env.LD_PRELOAD || '',
      spawnSync: cp.spawnSync(...node, { encoding: 'utf8' }).stdout.trim(),
      execFileSync: cp.execFileSync(...node, { encoding: 'utf8', env: { ...process.env, HELLO_X: '1' } }).trim(),
      noArgs: cp.spawnSync(process.execPath, { input: 'console.log(process.env.LD_PRELOAD || "")', encoding: 'utf8' }).stdout.trim(),
      shell: cp.spawnSync(...shell, { encoding: 'utf8' }).stdout.trim(),
      shellExecFile: cp.execFileSync(...shell, { encoding: 'utf8' }).trim(),
    };
    console.log(JSON.stringify(seen));`;
  const run = spawnSync(process.execPath, ['--require', preloadModule, '-e', script], {
    encoding: 'utf8', env: { ...process.env, HELLO_TEST_PRELOAD: runtime, LD_PRELOAD: runtime },
  });
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(JSON.parse(run.stdout), {
    self: '', spawnSync: runtime, execFileSync: runtime, noArgs: runtime, shell: '', shellExecFile: '',
  });
});
