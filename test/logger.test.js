'use strict';
// Log records: format, direct and queued delivery, the destination.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const machine = require('./support/machine');
const { load, logCollector, addonPath } = require('./support/addon');

machine.create();
const addon = load();

// Runs a script in a fresh process with the module loaded as `addon`.
function runChild(body, timeout = 60000) {
  const script = `const addon = require(${JSON.stringify(addonPath)});\n${body}`;
  return spawnSync(process.execPath, ['-e', script], {
    encoding: 'utf8', timeout, env: process.env,
  });
}

test('a record written on the JavaScript thread arrives before the call returns', () => {
  const log = logCollector();
  assert.equal(addon.initLogger(log.callback), null);
  addon.getDiskCapacity('é:\\');
  const [entry, failure] = log.records;
  assert.equal(entry.file, 'commonFunc');
  assert.equal(entry.level, 3);
  assert.match(entry.text, /^main GetDiskCapacity:\d+ enter GetDiskCapacity:diskPath=é:\\$/);
  assert.equal(failure.level, 5);
  assert.match(failure.text, /^main GetDiskCapacity:\d+ Get disk capacity failed!$/);
  assert.equal(log.records.length, 2);
});

test('a second initLogger moves every later record to the new callback', () => {
  const first = logCollector();
  const second = logCollector();
  addon.initLogger(first.callback);
  addon.initLogger(second.callback);
  addon.getDiskCapacity('C:');
  assert.equal(first.records.length, 0);
  assert.ok(second.find('enter GetDiskCapacity').length === 1);
});

test('initLogger with a value that is not a function throws and keeps the old destination', () => {
  const log = logCollector();
  addon.initLogger(log.callback);
  for (const bad of [42, {}, undefined]) assert.throws(() => addon.initLogger(bad), Error);
  addon.getDiskCapacity('C:');
  assert.equal(log.find('enter GetDiskCapacity').length, 1);
});

test('a callback that throws ends the logging operation with its exception', () => {
  addon.initLogger(() => { throw new RangeError('from the log callback'); });
  assert.throws(() => addon.getDiskCapacity('C:'), { name: 'RangeError', message: 'from the log callback' });
  addon.initLogger(() => {});
});

test('records written on another thread are queued to the callback with the thread tag', async () => {
  const { Worker } = require('node:worker_threads');
  const log = logCollector();
  addon.initLogger(log.callback);
  // A worker thread is another operating-system thread: its records take the
  // queued path to this thread's callback.
  const worker = new Worker(`require(${JSON.stringify(addonPath)}).getDiskCapacity('W:');`, { eval: true });
  await new Promise((resolve, reject) => { worker.on('exit', resolve); worker.on('error', reject); });
  for (let i = 0; i < 100 && log.records.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
  assert.equal(log.records.length, 2);
  assert.match(log.records[0].text, /^thread GetDiskCapacity:\d+ enter GetDiskCapacity:diskPath=W:$/);
  assert.match(log.records[1].text, /^thread GetDiskCapacity:\d+ Get disk capacity failed!$/);
  assert.equal(log.records[1].level, 5);
});

test('a callback that throws on a queued record is reported as uncaught', () => {
  const child = runChild(`
    const { Worker } = require('node:worker_threads');
    process.on('uncaughtException', (e) => { console.log('uncaught:' + e.message); process.exitCode = 0; });
    addon.initLogger((f, l, t) => { if (t.startsWith('thread ')) throw new Error('queued ' + l); });
    new Worker(\`require(\${JSON.stringify(${JSON.stringify(addonPath)})}).getDiskCapacity('W:')\`, { eval: true });
    setTimeout(() => {}, 1000);
  `);
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(child.stdout.trim().split('\n'), ['uncaught:queued 3', 'uncaught:queued 5']);
});

test('records written before initLogger are dropped for good', () => {
  const child = runChild(`
    const seen = [];
    addon.getDiskCapacity('C:');
    addon.initLogger((f, l, t) => seen.push(t));
    setTimeout(() => { console.log(JSON.stringify(seen)); }, 200);
  `);
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout.trim()), []);
});

test('a script that called initLogger exits by itself', () => {
  const child = runChild(`addon.initLogger(() => {}); addon.getDiskCapacity('C:'); console.log('done');`, 30000);
  assert.equal(child.error, undefined, 'the process did not end on its own');
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout.trim(), 'done');
});
