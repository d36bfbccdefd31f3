'use strict';
// Helpers of the watchApps tests: the events a watcher tells, applied to its
// ready snapshot, and waiting until it has caught up with the registry.
const assert = require('node:assert/strict');
const { bag, applyChanges } = require('./changes');
const path = require('node:path');
const { spawn } = require('node:child_process');
const machine = require('./machine');
const { isWindows, programsDir } = require('./addon');

// Every change a watcher tells, from its ready snapshot on.
function recorder(watcher) {
  const changes = [];
  const errors = [];
  let ready = null;
  let wake = () => {};
  watcher.on('change', (change) => {
    changes.push(change);
    wake();
  });
  watcher.on('error', (error) => errors.push(error));
  return {
    changes,
    errors,
    async ready() {
      await watcher.ready;
      ready = watcher.apps();
      return ready;
    },
    get readySnapshot() { return ready; },
    // Waits until predicate(watcher.apps()) holds (or timeoutMs passes).
    async until(predicate, timeoutMs = 30000) {
      const end = Date.now() + timeoutMs;
      while (!predicate(watcher.apps())) {
        const left = end - Date.now();
        if (left <= 0) throw new Error(`the watcher did not catch up within ${timeoutMs} ms`);
        await new Promise((resolve) => {
          const timer = setTimeout(resolve, Math.min(left, 250));
          wake = () => { clearTimeout(timer); resolve(); };
        });
      }
    },
    added: () => changes.flatMap((c) => c.added),
    removed: () => changes.flatMap((c) => c.removed),
    updated: () => changes.flatMap((c) => c.updated),
  };
}

// The contract, once writes have stopped and the watcher has caught up:
// its snapshot is what getAllAppList gives, and the events since ready turn
// the ready snapshot into it.
function assertContract(rec, watcher, getAllAppList) {
  const now = getAllAppList();
  assert.deepEqual(watcher.apps(), now);
  assert.deepEqual(bag(applyChanges(rec.readySnapshot, rec.changes)), bag(now));
}

// A program that adds and deletes one Uninstall subkey (with a "DisplayName")
// in a tight loop until stopFile appears; resolves to how many it added.
function startChurn(keyPath, displayName, boundMs, stopFile) {
  const child = isWindows
    ? spawn(path.join(programsDir, 'registry_churn.exe'),
      [keyPath.slice('HKEY_LOCAL_MACHINE\\'.length), String(boundMs), stopFile, displayName], { windowsHide: true })
    : spawn(process.execPath, [path.join(__dirname, 'churn.js'), keyPath, String(boundMs), stopFile, displayName],
      { env: process.env });
  let out = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve(Number(out.trim())) : reject(new Error(`churn exited with ${code}`))));
  });
}

// The hives' SOFTWARE keys, which a fresh stand-in machine lacks and Windows
// always has: a missing location is then watched through a key above it.
function ensureSoftwareKeys(tag) {
  machine.setKeys({ [`HKEY_CURRENT_USER\\SOFTWARE\\${tag}`]: {}, [`HKEY_LOCAL_MACHINE\\SOFTWARE\\${tag}`]: {} });
}

module.exports = { recorder, bag, applyChanges, assertContract, startChurn, ensureSoftwareKeys };
