'use strict';
// Helpers of the watchApps tests: the events a watcher tells, applied to its
// ready snapshot, and waiting until it has caught up with the registry.
const assert = require('node:assert/strict');
const { bag, applyChanges } = require('./changes');
const machine = require('./machine');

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

// The hives' SOFTWARE keys, which a fresh stand-in machine lacks and Windows
// always has: a missing location is then watched through a key above it.
function ensureSoftwareKeys(tag) {
  machine.setKeys({ [`HKEY_CURRENT_USER\\SOFTWARE\\${tag}`]: {}, [`HKEY_LOCAL_MACHINE\\SOFTWARE\\${tag}`]: {} });
}

module.exports = { recorder, assertContract, ensureSoftwareKeys };
