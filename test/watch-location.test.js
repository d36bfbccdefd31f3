'use strict';
// watchApps when a whole Uninstall location goes and comes back: the key
// itself deleted once empty (which Wine does not signal on the key), then
// made again with an entry. Both modes follow within a few seconds.
// hello-test: machine of its own. It deletes the current user's whole
// Uninstall key, so under Wine this file runs on a copy of the prefix
// (scripts/test-windows.sh).
const test = require('node:test');
const assert = require('node:assert/strict');
const machine = require('./support/machine');
const { recorder, ensureSoftwareKeys } = require('./support/watch');

machine.create();
const hello = require('..');

const tag = `zzHelloLocation${process.pid.toString(36)}x${Date.now().toString(36)}`;
ensureSoftwareKeys(tag);
test.after(() => machine.removeAddedKeys());
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('a location deleted when empty and made again is seen at once, by both kinds of watcher', async (t) => {
  const first = machine.uninstallKey('user', `${tag}-first`);
  const second = machine.uninstallKey('user', `${tag}-second`);
  machine.setKeys({ [first]: { DisplayName: `${tag} first`, UninstallString: 'x.exe' } });
  const lists = hello.watchApps({ debounce: 20 });
  const entries = hello.watchApps({ entries: true, debounce: 20 });
  t.after(() => { lists.close(); entries.close(); });
  const recLists = recorder(lists);
  const recEntries = recorder(entries);
  await Promise.all([recLists.ready(), recEntries.ready()]);

  machine.deleteKeys([first]);
  await recLists.until((apps) => !apps.some((e) => e.DisplayName === `${tag} first`));
  await recEntries.until((apps) => !apps.some((e) => e.name === `${tag} first`));
  // The location, empty now, deleted itself; then made again.
  await delay(300);
  machine.deleteKeys([machine.uninstallLocations.user]);
  await delay(500);
  machine.setKeys({ [second]: { DisplayName: `${tag} second`, UninstallString: 'y.exe' } });
  // Well within the slow re-check of 30 s.
  await recLists.until((apps) => apps.some((e) => e.DisplayName === `${tag} second`), 10000);
  await recEntries.until((apps) => apps.some((e) => e.name === `${tag} second`), 10000);
  assert.deepEqual(lists.apps(), hello.getAllAppList());
  assert.deepEqual(entries.apps(), hello.listApps({ hidden: true }));
  assert.deepEqual(recLists.errors, []);
  assert.deepEqual(recEntries.errors, []);
});
