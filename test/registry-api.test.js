'use strict';
// The registry calls themselves, probed by a small native program built beside
// the module: the same answers from the stand-in on the host build and from
// the real API under Wine. Where Wine leaves Windows' documented behaviour
// open, these are Wine's answers.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const machine = require('./support/machine');
const { isWindows, programsDir } = require('./support/addon');

machine.create();
const probe = path.join(programsDir, isWindows ? 'registry_probe.exe' : 'registry_probe');
const base = `SOFTWARE\\zzHelloProbe${process.pid.toString(36)}x${Date.now().toString(36)}`;
const key = `HKEY_CURRENT_USER\\${base}`;
const hex = (text) => Buffer.from(text, 'utf16le').toString('hex');

test('the registry calls give the answers of the real API', {
  skip: fs.existsSync(probe) ? false : `${probe} is not built`,
}, (t) => {
  const { reg } = machine;
  const keys = {
    [key]: {
      sz: 'hello', dw: reg.dword(0x41), bin: reg.raw(3, [1, 2, 3]), empty: reg.raw(1, []), '': 'def',
    },
  };
  // Written out of order: the enumeration sorts them.
  for (const name of ['beta', 'Zeta', 'k'.repeat(255), 'Alpha', 'a-b', 'alpha2', '0num']) keys[`${key}\\${name}`] = {};
  machine.setKeys(keys);
  t.after(() => machine.deleteKeys([key]));

  const run = spawnSync(probe, [base], { encoding: 'utf8', windowsHide: true });
  assert.equal(run.status, 0, run.stderr);
  const answers = Object.fromEntries(run.stdout.trim().split(/\r?\n/).map((line) => {
    const at = line.indexOf(' ');
    return [line.slice(0, at), line.slice(at + 1)];
  }));
  const sz = `0 type=1 size=12 data=${hex('hello\0')}`;
  assert.deepEqual(answers, {
    open: '0',
    // Trailing and doubled backslashes are passed over; a leading one is ERROR_BAD_PATHNAME.
    'open-trailing-backslash': '0',
    'open-doubled-backslash': '0',
    'open-leading-backslash': '161',
    'open-other-case': '0',
    'open-missing': '2',
    'open-value-as-key': '2',
    'open-null-result': '87',
    // Sorted case-insensitively; ERROR_NO_MORE_ITEMS at the end.
    enum: '259 0num|a-b|Alpha|alpha2|beta|long255|Zeta',
    // The size counts the terminator; too small leaves size and buffer alone.
    'enum-no-room-for-terminator': '234 length=4 first=35',
    'enum-exact-room': '0 length=4 name=0num',
    'enum-reserved': '87',
    'enum-255-in-255': '234 length=255',
    'enum-255-in-256': '0 length=255',
    // Counts of the key; the class is always empty.
    info: '0 subkeys=7 maxSubKeyLen=255 maxClassLen=0 values=5 maxValueNameLen=5 maxValueLen=12',
    'info-class': '0 length=0 first=0',
    // Windows documents it as to be null; Wine does not look at it.
    'info-reserved': '0',
    'info-nothing': '0',
    query: sz,
    'query-other-case': sz,
    'query-exact-size': sz,
    // ERROR_MORE_DATA reports the size needed, and so does a null buffer.
    'query-too-small': '234 type=1 size=12',
    'query-size-only': '0 type=1 size=12',
    'query-dword': '0 type=4 size=4 data=41000000',
    'query-dword-too-small': '234 type=4 size=4',
    'query-binary': '0 type=3 size=3 data=010203',
    'query-empty': '0 type=1 size=0',
    'query-default-null': `0 type=1 size=8 data=${hex('def\0')}`,
    'query-default-empty': `0 type=1 size=8 data=${hex('def\0')}`,
    'query-missing': '2 type=999 size=64',
    'query-reserved': '87',
    'query-data-without-size': '87',
    'query-nothing': '0',
    close: '0',
    'close-again': '6',
    'query-closed': '6',
    'enum-closed': '6',
    'open-below-closed': '6',
    'info-closed': '6',
    'close-root': '0',
    'close-null': '6',
    'enum-without-right': '5',
    // Windows documents KEY_QUERY_VALUE as needed, which the stand-in holds to;
    // Wine answers without it.
    'info-without-right': isWindows ? '0' : '5',
  });
});

// Scans of a location read its subkey count and last-write time before and
// after, to notice another process's changes meanwhile.
test('a key\'s last-write time moves when a subkey is added or deleted, and its count follows', {
  skip: fs.existsSync(probe) ? false : `${probe} is not built`,
}, (t) => {
  const parent = `${key}Info`;
  machine.setKeys({ [`${parent}\\first`]: { DisplayName: 'x' } });
  t.after(() => machine.deleteKeys([parent]));
  const info = () => {
    const run = spawnSync(probe, [`${base}Info`, 'info'], { encoding: 'utf8', windowsHide: true });
    assert.equal(run.status, 0, run.stderr);
    const m = /^info 0 subkeys=(\d+) values=(\d+) time=(\d+)\s*$/.exec(run.stdout);
    assert.ok(m, run.stdout);
    return { subkeys: Number(m[1]), values: Number(m[2]), time: BigInt(m[3]) };
  };
  const start = info();
  assert.deepEqual([start.subkeys, start.values], [1, 0]);
  assert.ok(start.time > 0n);
  machine.setKeys({ [`${parent}\\second`]: { DisplayName: 'y' } });
  const added = info();
  assert.equal(added.subkeys, 2);
  assert.ok(added.time > start.time, `${added.time} after ${start.time}`);
  // A value of a subkey is not a change of the key itself.
  machine.setKeys({ [`${parent}\\second`]: { DisplayVersion: '2' } });
  const deeper = info();
  assert.deepEqual(deeper, added);
  machine.deleteKeys([`${parent}\\first`]);
  const deleted = info();
  assert.equal(deleted.subkeys, 1);
  assert.ok(deleted.time > added.time, `${deleted.time} after ${added.time}`);
});
