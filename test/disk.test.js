'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const machine = require('./support/machine');
const { load, logCollector } = require('./support/addon');

machine.create();
const addon = load();
const log = logCollector();
addon.initLogger(log.callback);

test('free space of an existing drive in whole mebibytes, whatever the path form', () => {
  const drive = machine.addDrive('C');
  const stats = fs.statfsSync(machine.hostPath(drive));
  const expected = Number((BigInt(stats.bavail) * BigInt(stats.bsize)) >> 20n) | 0;
  for (const form of ['C:', 'c:', 'C:\\', 'c:/Windows/System32', 'C']) {
    const mib = addon.getDiskCapacity(form);
    assert.ok(Number.isInteger(mib) && mib >= 0, `${form}: ${mib}`);
    // Other processes write meanwhile: allow a little drift.
    assert.ok(Math.abs(mib - expected) <= 64, `${form}: ${mib} vs ${expected}`);
  }
});

test('a drive that does not exist gives -1 and an Error record', () => {
  log.clear();
  assert.equal(addon.getDiskCapacity(`${machine.missingDrive()}:\\x`), -1);
  assert.equal(log.find('Get disk capacity failed!').length, 1);
  assert.equal(log.find('Get disk capacity failed!')[0].level, 5);
});

test('an empty path fails as a drive that does not exist', () => {
  assert.equal(addon.getDiskCapacity(''), -1);
});
