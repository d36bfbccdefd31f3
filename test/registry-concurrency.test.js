'use strict';
// Lookups while another process adds and deletes Uninstall subkeys: every
// application that stays installed the whole time is listed once and found,
// however the subkeys before it come and go.
// hello-test: machine of its own. The other process changes the registry for
// every process on the machine, so under Wine this file runs on a copy of the
// prefix (scripts/test-windows.sh) instead of making the others wait for it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const machine = require('./support/machine');
const { startSuite } = require('./support/suite');
const { startChurn, churnProgram } = require('./support/churn-writer');
const { isWindows } = require('./support/addon');

const { addon, log } = startSuite();

const tag = `zzHelloChurn${process.pid.toString(36)}x${Date.now().toString(36)}`;
const STABLE = 300;
const stableName = (i) => `${tag} ${String(i).padStart(3, '0')}`;
const version = (i) => `1.${i}`;
// Sorts before every other subkey of the location: each time it comes or goes,
// the index of every stable subkey moves by one.
const churnSubkey = `!${tag}-churn`;
const churnKey = machine.uninstallKey('machine', churnSubkey);

const pause = () => new Promise((resolve) => setImmediate(resolve));

test('applications that stay installed are never missed or listed twice while other subkeys come and go', {
  skip: isWindows && !fs.existsSync(churnProgram) ? `${churnProgram} is not built` : false,
  timeout: 240000,
}, async (t) => {
  const keys = {};
  for (let i = 0; i < STABLE; i++) {
    keys[machine.uninstallKey('machine', `${tag}-${String(i).padStart(3, '0')}`)] = {
      DisplayName: stableName(i), DisplayVersion: version(i),
    };
  }
  machine.setKeys(keys);
  t.after(() => machine.deleteKeys([churnKey]));

  // Bounded both ways: rounds, and time (Wine's registry is slower).
  const rounds = isWindows ? 150 : 300;
  const boundMs = isWindows ? 90000 : 60000;
  const stopFile = path.join(os.tmpdir(), `${tag}.stop`);
  t.after(() => fs.rmSync(stopFile, { force: true }));
  const churn = startChurn(churnKey, `${tag} churn`, boundMs, stopFile);
  // Let it get going before the first look.
  for (let i = 0; i < 100 && !addon.getAllAppList().some((e) => e.DisplayName === `${tag} churn`); i++) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }

  const misses = { list: 0, version: 0, multi: 0 };
  const deadline = Date.now() + boundMs - 5000;
  let done = 0;
  log.clear();
  try {
    for (; done < rounds && Date.now() < deadline; done++) {
      const ours = addon.getAllAppList().filter((e) => e.DisplayName.startsWith(`${tag} `) && e.DisplayName !== `${tag} churn`);
      if (ours.length !== STABLE || new Set(ours.map((e) => e.DisplayName)).size !== STABLE) misses.list++;
      // The last subkeys move the most often under a scan.
      const k = STABLE - 1 - (done % 40);
      if (addon.getAppVersion(stableName(k), '') !== version(k)) misses.version++;
      const names = [k, k - 50, k - 100, 0, 150].map(stableName);
      const multi = addon.getMultiAppInfo(Object.fromEntries(names.map((n) => [n, ''])));
      if (names.some((n, j) => multi[n].Result !== 'Success' || multi[n].DisplayVersion !== version([k, k - 50, k - 100, 0, 150][j]))) {
        misses.multi++;
      }
      // Lets the log records of the round arrive and keeps the log short.
      if (done % 10 === 9) {
        await pause();
      }
    }
  } finally {
    fs.writeFileSync(stopFile, '');
  }
  const added = await churn;
  const repeats = log.records.filter((r) => r.file === 'RegistrySyncWorker' && r.text.includes('changed while it was read')).length;
  const givenUp = log.records.filter((r) => r.file === 'RegistrySyncWorker' && r.text.includes('kept changing while it was read')).length;
  t.diagnostic(`${done} rounds beside ${added} keys added and deleted: ${misses.list} wrong lists, ` +
    `${misses.version} missed versions, ${misses.multi} wrong batches; ${repeats} scans read again, ${givenUp} gave up`);
  assert.ok(done >= 20, `only ${done} rounds ran`);
  assert.ok(added > done, `the other process added only ${added} keys`);
  assert.deepEqual(misses, { list: 0, version: 0, multi: 0 });
  // The changes did fall inside scans: the module saw them and read again.
  assert.ok(repeats > 0, 'no scan saw a change');
});
