'use strict';
// watchApps({ entries: true }) on the machine: its snapshot is listApps({
// hidden: true }), its events tell entries by id; and both modes tell
// entries of one name in several places as what happened to each.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const machine = require('./support/machine');
const { recorder, ensureSoftwareKeys } = require('./support/watch');

machine.create();
const hello = require('..');

const tag = `zzHelloEntries${process.pid.toString(36)}x${Date.now().toString(36)}`;
ensureSoftwareKeys(tag);
test.after(() => machine.removeAddedKeys());

const LOCATIONS = { user: 'HKCU', machine: 'HKLM', machine32: 'HKLM32' };
const idOf = (location, subkey) => `${LOCATIONS[location]}\\${subkey}`;
const ours = (list) => list.filter((e) => (e.keyName || '').startsWith(tag));
const hasId = (id, test = () => true) => (apps) => apps.some((e) => e.id === id && test(e));
const lacksId = (id) => (apps) => !apps.some((e) => e.id === id);

test('entries: an add, an update and a removal in each location are told once each, by id', async (t) => {
  const watcher = hello.watchApps({ entries: true, debounce: 50 });
  t.after(() => watcher.close());
  const rec = recorder(watcher);
  await rec.ready();
  assert.deepEqual(watcher.apps(), hello.listApps({ hidden: true }));
  for (const location of ['user', 'machine', 'machine32']) {
    const subkey = `${tag}-${location}`;
    const id = idOf(location, subkey);
    const key = machine.uninstallKey(location, subkey);
    machine.setKeys({ [key]: { DisplayName: `${tag} app`, DisplayVersion: '1.0' } });
    await rec.until(hasId(id));
    // A value a list row does not show is a change of the entry.
    machine.setKeys({ [key]: { Publisher: 'Hello Tests', EstimatedSize: machine.reg.dword(77), UninstallString: 'x.exe' } });
    await rec.until(hasId(id, (e) => e.estimatedSizeKiB === 77 && e.publisher === 'Hello Tests'));
    machine.deleteKeys([key]);
    await rec.until(lacksId(id));
    const added = rec.added().filter((e) => e.id === id);
    const updated = rec.updated().filter((e) => e.id === id);
    const removed = rec.removed().filter((e) => e.id === id);
    assert.equal(added.length, 1, location);
    assert.equal(added[0].version, '1.0');
    assert.equal(added[0].hidden, true, 'no uninstall string yet');
    assert.equal(removed.length, 1, location);
    assert.equal(removed[0].publisher, 'Hello Tests');
    // The update may come as one event or as two (the values land apart).
    assert.ok(updated.length >= 1, location);
    assert.deepEqual(updated[0].previous, added[0]);
    assert.equal(updated.at(-1).publisher, 'Hello Tests');
    assert.equal(updated.at(-1).hidden, false);
    for (const u of updated) assert.equal(u.scope, location === 'user' ? 'user' : 'machine');
  }
  assert.deepEqual(watcher.apps(), hello.listApps({ hidden: true }));
  assert.deepEqual(rec.errors, []);
});

test('one name in two places is two entries, and removing one tells that one, in both modes', async (t) => {
  const name = `${tag} twice`;
  const userKey = machine.uninstallKey('user', `${tag}-twice`);
  const machineKey = machine.uninstallKey('machine', `${tag}-twice`);
  machine.setKeys({
    [userKey]: { DisplayName: name, DisplayVersion: '1.0', UninstallString: 'u.exe' },
    [machineKey]: { DisplayName: name, DisplayVersion: '2.0', UninstallString: 'm.exe' },
  });
  const lists = hello.watchApps({ debounce: 50 });
  const entries = hello.watchApps({ entries: true, debounce: 50 });
  t.after(() => { lists.close(); entries.close(); });
  const recLists = recorder(lists);
  const recEntries = recorder(entries);
  await Promise.all([recLists.ready(), recEntries.ready()]);
  assert.deepEqual(ours(entries.apps()).filter((e) => e.name === name).map((e) => [e.id, e.version]),
    [[idOf('user', `${tag}-twice`), '1.0'], [idOf('machine', `${tag}-twice`), '2.0']]);

  machine.deleteKeys([userKey]);
  await recLists.until((apps) => apps.filter((e) => e.DisplayName === name).length === 1);
  await recEntries.until(lacksId(idOf('user', `${tag}-twice`)));
  assert.deepEqual(recLists.removed().filter((e) => e.DisplayName === name), [{ DisplayName: name, DisplayVersion: '1.0' }]);
  assert.deepEqual(recLists.updated().filter((e) => e.DisplayName === name), []);
  assert.deepEqual(recEntries.removed().filter((e) => e.name === name).map((e) => e.id), [idOf('user', `${tag}-twice`)]);
  assert.deepEqual(recEntries.updated().filter((e) => e.name === name), []);

  // Installed again for the user beside the machine's 2.0 and a 3.0: an addition.
  const thirdKey = machine.uninstallKey('machine32', `${tag}-twice`);
  machine.setKeys({ [thirdKey]: { DisplayName: name, DisplayVersion: '3.0', UninstallString: 'w.exe' } });
  await recLists.until((apps) => apps.filter((e) => e.DisplayName === name).length === 2);
  machine.setKeys({ [userKey]: { DisplayName: name, DisplayVersion: '1.0', UninstallString: 'u.exe' } });
  await recLists.until((apps) => apps.filter((e) => e.DisplayName === name).length === 3);
  await recEntries.until(hasId(idOf('user', `${tag}-twice`)));
  assert.deepEqual(recLists.added().filter((e) => e.DisplayName === name),
    [{ DisplayName: name, DisplayVersion: '3.0' }, { DisplayName: name, DisplayVersion: '1.0' }]);
  assert.deepEqual(recLists.updated().filter((e) => e.DisplayName === name), []);
  assert.deepEqual(lists.apps(), hello.getAllAppList());
  assert.deepEqual(entries.apps(), hello.listApps({ hidden: true }));
});

test('bad entries option is a TypeError before anything is watched', () => {
  assert.throws(() => hello.watchApps({ entries: 'yes' }), { name: 'TypeError', message: /entries must be a boolean/ });
});
