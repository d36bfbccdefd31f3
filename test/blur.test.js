'use strict';
// The window backdrop. The stand-in records each call of user32's entry point,
// so the host run checks what reaches the operating system; under Windows the
// real entry point answers.
const test = require('node:test');
const assert = require('node:assert/strict');
const os = require('node:os');
const { spawnSync } = require('node:child_process');
const machine = require('./support/machine');
const { isWindows, load, logCollector, addonPath } = require('./support/addon');

machine.create();
const addon = load();
const log = logCollector();
addon.initLogger(log.callback);

const standinOnly = isWindows ? 'the OS build and the recorded calls are fixture facts of the stand-in' : false;

function handle(value) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(value));
  return b;
}


test('every call writes one "OS build number" record with the real build', () => {
  log.clear();
  const result = addon.setComposition(handle(0x1234), 3, 0x80ffffff);
  assert.equal(typeof result, 'boolean');
  const records = log.find('OS build number: ');
  assert.equal(records.length, 1);
  assert.equal(records[0].file, 'BlurWorker');
  assert.match(records[0].text, /^main GetOSVersion:\d+ OS build number: \d+$/);
  if (isWindows) assert.equal(records[0].text.split(': ')[1], os.release().split('.')[2]);
});

// A window handle is pointer-sized: what a 32-bit client gives is 4 bytes.
const HANDLE_BYTES = ['ia32', 'arm'].includes(process.arch) ? 4 : 8;

test(`a buffer shorter than a window handle (${HANDLE_BYTES} bytes here) throws and calls nothing`, () => {
  log.clear();
  const before = isWindows ? 0 : machine.compositionCalls().length;
  const short = [...new Set([0, 4, HANDLE_BYTES - 1])].filter((n) => n < HANDLE_BYTES);
  for (const bytes of short) {
    assert.throws(() => addon.setComposition(new Uint8Array(bytes), 3, 0),
      { message: `setComposition: the window handle buffer holds ${bytes} bytes, ${HANDLE_BYTES} are needed` });
  }
  assert.equal(log.find('OS build number').length, short.length);
  if (!isWindows) assert.equal(machine.compositionCalls().length, before);
});

test('a buffer of exactly a window handle\'s size is read as the handle', () => {
  const b = Buffer.alloc(HANDLE_BYTES);
  b.writeUInt32LE(0x1234abcd);
  const before = isWindows ? 0 : machine.compositionCalls().length;
  assert.equal(typeof addon.setComposition(b, 3, 0), 'boolean');
  if (!isWindows) assert.equal(machine.compositionCalls()[before].hwnd, 0x1234abcd);
});

test('accent state 4 needs build 17134; other states go through on older builds', { skip: standinOnly }, () => {
  const cases = [
    { build: 17133, state: 4, called: false },
    { build: 17133, state: 3, called: true },
    { build: 17134, state: 4, called: true },
    { build: 22631, state: 4, called: true },
  ];
  for (const { build, state, called } of cases) {
    machine.setOsBuild(build);
    const before = machine.compositionCalls().length;
    assert.equal(addon.setComposition(handle(0xabc), state, 0x11223344), called, `${build}/${state}`);
    const calls = machine.compositionCalls().slice(before);
    assert.equal(calls.length, called ? 1 : 0, `${build}/${state}`);
    if (called) {
      assert.deepEqual(calls[0], {
        hwnd: 0xabc, attribute: 19, size: 16, padding: 0, state, flags: 2, color: 0x11223344, animation: 0,
      });
    }
  }
});

test('the colour is passed as 32 unsigned bits; missing numbers read as 0', { skip: standinOnly }, () => {
  machine.setOsBuild(19045);
  const cases = [
    { args: [-1], state: 3, color: 0xffffffff },
    { args: [2 ** 32 - 1], state: 3, color: 0xffffffff },
    { args: [2 ** 32 + 5], state: 3, color: 5 },
    { args: [NaN], state: 3, color: 0 },
    { args: ['16'], state: 3, color: 16 },
  ];
  for (const { args, state, color } of cases) {
    const before = machine.compositionCalls().length;
    assert.equal(addon.setComposition(handle(7), state, ...args), true);
    assert.equal(machine.compositionCalls()[before].color, color, String(args));
  }
  const before = machine.compositionCalls().length;
  addon.setComposition(handle(7));
  assert.deepEqual([machine.compositionCalls()[before].state, machine.compositionCalls()[before].color], [0, 0]);
});

test('the handle is the first 8 bytes of the view, whatever the element type', { skip: standinOnly }, () => {
  const backing = new ArrayBuffer(24);
  new DataView(backing).setBigUint64(8, 0x55aa55aan, true);
  const before = machine.compositionCalls().length;
  addon.setComposition(new Uint16Array(backing, 8, 4), 3, 0);
  assert.equal(machine.compositionCalls()[before].hwnd, 0x55aa55aa);
});

test('the refusal of the operating system is false', { skip: standinOnly }, () => {
  assert.equal(addon.setComposition(handle(0), 3, 0), false);
});

test('without the entry point every call is false, whatever the arguments', { skip: standinOnly }, () => {
  const root = machine.create({ composition: false });
  const child = spawnSync(process.execPath, ['-e', `
    const addon = require(${JSON.stringify(addonPath)});
    const texts = [];
    addon.initLogger((f, l, t) => texts.push(t));
    console.log(JSON.stringify([addon.setComposition('not a buffer', 4, 0), addon.setComposition(), texts.length]));
  `], { encoding: 'utf8', env: { ...process.env, HELLO_STANDIN_ROOT: root } });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout), [false, false, 2]);
});
