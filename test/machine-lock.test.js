'use strict';
// The lock the test processes take turns with: a holder that ends, however it
// ends, never blocks the next process.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const lock = require('./support/machine/lock');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-lock-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
let files = 0;
const lockFile = () => path.join(dir, `turn-${files++}.lock`);

// Starts a holder; resolves once it holds the lock.
function holder(file, how) {
  const child = spawn(process.execPath, [path.join(__dirname, 'support', 'children', 'lock-holder.js'), file, how],
    { stdio: ['ignore', 'pipe', 'pipe'], windowsHide: true });
  // 'close': its output has all arrived too.
  const exited = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
  let out = '';
  let err = '';
  child.stderr.on('data', (chunk) => { err += chunk; });
  const held = new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('held\n')) resolve();
    });
    exited.then(({ code }) => reject(new Error(`the holder ended (${code}) before it held the lock: ${err}`)));
  });
  return { child, held, exited, stderr: () => err };
}

test('while a holder runs the lock is not given to another process, and the waiter is told who holds it', async () => {
  const file = lockFile();
  const h = holder(file, 'wait');
  await h.held;
  assert.throws(() => lock.take(file, { timeoutMs: 500 }),
    new RegExp(`still held after 500 ms \\(holder: pid ${h.child.pid}: .*lock-holder\\.js`));
  h.child.kill('SIGKILL');
  await h.exited;
});

test('the next process takes the lock at once after a holder that was killed, exited without releasing, or failed at exit', async () => {
  for (const how of ['kill', 'exit', 'throw-at-exit']) {
    const file = lockFile();
    const h = holder(file, how === 'kill' ? 'wait' : how);
    await h.held;
    if (how === 'kill') h.child.kill('SIGKILL');
    await h.exited;
    // The handler that would have released it never ran.
    if (how === 'throw-at-exit') assert.match(h.stderr(), /ENOTEMPTY/, how);
    const start = Date.now();
    const held = lock.take(file, { timeoutMs: 5000 });
    const waited = Date.now() - start;
    held.release();
    assert.ok(waited < 1000, `${how}: waited ${waited} ms`);
    // And the process after this one too: a release leaves nothing behind.
    lock.take(file, { timeoutMs: 1000 }).release();
  }
});

test('a lock naming a pid that is in use by another process than its holder is taken over', {
  skip: process.platform === 'win32' ? 'under Windows the system holds the lock; no pid names it' : false,
}, () => {
  const file = lockFile();
  // This process's pid with another start time: the pid came back in use.
  fs.mkdirSync(file);
  fs.writeFileSync(path.join(file, 'owner'), `${process.pid} 1`);
  lock.take(file, { timeoutMs: 1000 }).release();
  // A live holder, though, keeps it.
  const held = lock.take(file, { timeoutMs: 1000 });
  assert.throws(() => lock.take(file, { timeoutMs: 200 }), /still held/);
  held.release();
});
