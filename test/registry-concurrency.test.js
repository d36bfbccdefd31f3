'use strict';
// Lookups while another process adds and deletes Uninstall subkeys among the
// stable ones, in each location: every application that stays installed the
// whole time is listed once and found, by the synchronous and the promise
// forms, however the subkeys around it come and go.
// hello-test: machine of its own. The other process changes the registry for
// every process on the machine, so under Wine this file runs on a copy of the
// prefix (scripts/wine/test-windows.sh) instead of making the others wait for it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const machine = require('./support/machine');
const { startSuite } = require('./support/suite');
const { isWindows } = require('./support/addon');
const { startChurn, churnProgram } = require('./support/churn-launcher');

const { addon, log } = startSuite();
// The package's promise forms, on the same module and machine.
const { promises } = require('..');

const tag = `zzHelloChurn${process.pid.toString(36)}x${Date.now().toString(36)}`;
const STABLE = 200;
const n3 = (i) => String(i).padStart(3, '0');
const stableName = (location, i) => `${tag} ${location} ${n3(i)}`;
const version = (i) => `1.${i}`;
// One sorts before every stable subkey: each time it comes or goes, the index
// of every one of them moves; the others sort among them.
const churnNames = (location) => [`!${tag}-${location}`,
  ...Array.from({ length: 20 }, (_, j) => `${tag}-${location}-${n3(j * 10 + 5)}-c`)];

const pause = () => new Promise((resolve) => setImmediate(resolve));
const records = (text) => log.records.filter((r) => r.file === 'RegistrySyncWorker' && r.text.includes(text)).length;

const cases = ['user', 'machine', 'machine32'];

for (const location of cases) {
  test(`applications that stay installed in ${location} are never missed or listed twice while other subkeys come and go`, {
    skip: isWindows && !fs.existsSync(churnProgram) ? `${churnProgram} is not built` : false,
    timeout: 120000,
  }, async (t) => {
    const keys = {};
    for (let i = 0; i < STABLE; i++) {
      keys[machine.uninstallKey(location, `${tag}-${location}-${n3(i)}`)] = { DisplayName: stableName(location, i), DisplayVersion: version(i) };
    }
    machine.setKeys(keys);
    const names = churnNames(location);
    t.after(() => machine.deleteKeys(names.map((n) => machine.uninstallKey(location, n))));
    const ours = (list) => list.filter((e) => e.DisplayName.startsWith(`${tag} ${location} `));
    // What a wrong list got wrong, for the report: the stable ones it missed
    // and those it listed twice, with the records of its reading.
    const wrong = [];
    const wrongList = (list, form, recordsFrom) => {
      const found = ours(list).map((e) => e.DisplayName);
      if (found.length === STABLE && new Set(found).size === STABLE) return false;
      const counts = new Map();
      for (const name of found) counts.set(name, (counts.get(name) || 0) + 1);
      const short = (name) => name.slice(name.lastIndexOf(' ') + 1);
      wrong.push({
        round: done, form,
        missed: Array.from({ length: STABLE }, (_, i) => stableName(location, i)).filter((n) => !counts.has(n)).map(short),
        twice: [...counts].filter(([, c]) => c > 1).map(([n]) => short(n)),
        records: recordsFrom === undefined ? [] : log.records.slice(recordsFrom).filter((r) => r.text.includes('changed while it was read'))
          .map((r) => r.text.slice(r.text.indexOf('keyPathPara='))),
      });
      return true;
    };
    const batchNames = (k) => [k, k - 50, k - 100, 0, 150];
    const wrongBatch = (k, multi) => batchNames(k).some((i) => multi[stableName(location, i)].Result !== 'Success' ||
      multi[stableName(location, i)].DisplayVersion !== version(i));
    const batchQuery = (k) => Object.fromEntries(batchNames(k).map((i) => [stableName(location, i), '']));

    // Bounded both ways: rounds, and time (Wine's registry is slower).
    const rounds = isWindows ? 15 : 100;
    const boundMs = isWindows ? 60000 : 30000;
    const stopFile = path.join(os.tmpdir(), `${tag}-${location}.stop`);
    t.after(() => fs.rmSync(stopFile, { force: true }));
    const churn = startChurn({ parentKey: machine.uninstallLocations[location], names, boundMs, stopFile, displayName: `${tag} churn` });
    // Let it get going before the first look (a fresh process starts slowly on a busy machine).
    for (let i = 0; i < 500 && !addon.getAllAppList().some((e) => e.DisplayName === `${tag} churn`); i++) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }

    const misses = { list: 0, version: 0, multi: 0, promisedList: 0, promisedMulti: 0 };
    const deadline = Date.now() + boundMs - 10000;
    let done = 0;
    log.clear();
    try {
      for (; done < rounds && Date.now() < deadline; done++) {
        // The last subkeys move the most often under a scan.
        const k = STABLE - 1 - (done % 40);
        // The promise forms read on their worker meanwhile.
        const promised = done % 5 === 0 ? Promise.all([promises.getAllAppList(), promises.getMultiAppInfo(batchQuery(k))]) : null;
        const from = log.records.length;
        if (wrongList(addon.getAllAppList(), 'getAllAppList', from)) misses.list++;
        if (addon.getAppVersion(stableName(location, k), '') !== version(k)) misses.version++;
        if (wrongBatch(k, addon.getMultiAppInfo(batchQuery(k)))) misses.multi++;
        if (promised) {
          const [list, multi] = await promised;
          if (wrongList(list, 'promises.getAllAppList')) misses.promisedList++;
          if (wrongBatch(k, multi)) misses.promisedMulti++;
        }
        // Lets the log records of the round arrive and keeps the log short.
        await pause();
      }
    } finally {
      fs.writeFileSync(stopFile, '');
    }
    const added = await churn;
    const repeats = records('changed while it was read');
    const givenUp = records('kept changing while it was read');
    t.diagnostic(`${location}: ${done} rounds beside ${added} keys added and deleted: ${JSON.stringify(misses)}; ` +
      `${repeats} scans read again, ${givenUp} kept changing`);
    for (const w of wrong) t.diagnostic(`wrong list: ${JSON.stringify(w)}`);
    assert.ok(done >= 10, `only ${done} rounds ran`);
    assert.ok(added > done, `the other process added only ${added} keys`);
    assert.deepEqual(misses, { list: 0, version: 0, multi: 0, promisedList: 0, promisedMulti: 0 });
    // The changes did fall inside scans: the module saw them and read again.
    assert.ok(repeats > 0, 'no scan saw a change');
  });
}

// One name at a time while every location changes at once: the lookup reads
// the three in turn within one bound for the call, and still finds what
// stays, in the last location as in the first.
test('a lookup of one name finds the applications that stay in every location, and none that is not installed, while all three change at once', {
  skip: isWindows && !fs.existsSync(churnProgram) ? `${churnProgram} is not built` : false,
  timeout: 180000,
}, async (t) => {
  const keys = {};
  for (const location of cases) {
    for (let i = 0; i < STABLE; i++) {
      keys[machine.uninstallKey(location, `${tag}-${location}-${n3(i)}`)] = { DisplayName: stableName(location, i), DisplayVersion: version(i) };
    }
  }
  machine.setKeys(keys);
  t.after(() => machine.deleteKeys(cases.flatMap((location) => churnNames(location).map((n) => machine.uninstallKey(location, n)))));
  // Under Wine a lookup of a name not installed takes seconds here, and the
  // file's other tests take minutes already.
  const rounds = isWindows ? 3 : 10;
  const roundsMs = isWindows ? 60000 : 20000;
  // The writers' own bound, past the wait for them and the rounds.
  const boundMs = roundsMs + 40000;
  const stopFile = path.join(os.tmpdir(), `${tag}-all.stop`);
  t.after(() => fs.rmSync(stopFile, { force: true }));
  const churns = cases.map((location) => startChurn({
    parentKey: machine.uninstallLocations[location], names: churnNames(location), boundMs, stopFile, displayName: `${tag} churn ${location}`,
  }));
  // Each writer's keys come and go: every one has been seen in some listing.
  const under = new Set();
  for (const until = Date.now() + 30000; under.size < cases.length && Date.now() < until;) {
    for (const e of addon.getAllAppList()) if (e.DisplayName.startsWith(`${tag} churn `)) under.add(e.DisplayName);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }

  const missing = `${tag} not installed`;
  const wrong = [];
  const deadline = Date.now() + roundsMs;
  let done = 0;
  log.clear();
  try {
    for (; done < rounds && Date.now() < deadline; done++) {
      const k = STABLE - 1 - (done % 40);
      for (const location of cases) {
        const name = stableName(location, k);
        const got = addon.getAppVersion(name, '');
        if (got !== version(k)) wrong.push({ round: done, call: 'getAppVersion', name, got });
        const one = addon.getMultiAppInfo({ [name]: '' })[name];
        if (one.Result !== 'Success' || one.DisplayVersion !== version(k)) wrong.push({ round: done, call: 'getMultiAppInfo', name, got: one });
      }
      const none = addon.getAppVersion(missing, '');
      if (none !== '') wrong.push({ round: done, call: 'getAppVersion', name: missing, got: none });
      const noRecord = addon.getMultiAppInfo({ [missing]: '' })[missing];
      if (noRecord.Result !== 'Fail') wrong.push({ round: done, call: 'getMultiAppInfo', name: missing, got: noRecord });
      await pause();
    }
  } finally {
    fs.writeFileSync(stopFile, '');
  }
  const added = await Promise.all(churns);
  t.diagnostic(`${done} rounds beside ${added.join(', ')} keys added and deleted; ` +
    `${records('changed while it was read')} scans read again, ${records('kept changing while it was read')} kept changing`);
  assert.ok(done >= Math.min(rounds, 2), `only ${done} rounds ran`);
  assert.ok(added.every((n) => n > done), `the other processes added only ${added.join(', ')} keys`);
  assert.deepEqual(wrong, []);
  assert.ok(records('changed while it was read') > 0, 'no scan saw a change');
});
