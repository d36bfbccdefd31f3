'use strict';
// The watcher of watchApps without its native side: lists fed by the test,
// as the companion module hands them over, turned into snapshots and events.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createWatcher, diffLists, encodeList } = require('../lib/watch');

const app = (DisplayName, DisplayVersion = '') => ({ DisplayName, DisplayVersion });
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A native side that the test drives: send(type, location, payload).
function fakeSource() {
  const source = { closed: 0, persistent: null, send: null };
  source.open = (onMessage, { persistent }) => {
    source.send = onMessage;
    source.persistent = persistent;
    return { close: () => { source.closed++; } };
  };
  source.snapshot = (lists) => source.send('snapshot', -1, lists.map(encodeList));
  source.list = (location, entries) => source.send('list', location, encodeList(entries));
  return source;
}

// Applies events to a list as a client would: by name and version.
function apply(list, { added, removed, updated }) {
  let result = list.map((e) => ({ ...e }));
  for (const r of removed) {
    const at = result.findIndex((e) => e.DisplayName === r.DisplayName && e.DisplayVersion === r.DisplayVersion);
    assert.ok(at >= 0, `removed ${JSON.stringify(r)} was not there`);
    result.splice(at, 1);
  }
  for (const u of updated) {
    const at = result.findIndex((e) => e.DisplayName === u.DisplayName && e.DisplayVersion === u.PreviousVersion);
    assert.ok(at >= 0, `updated ${JSON.stringify(u)} was not there`);
    result[at].DisplayVersion = u.DisplayVersion;
  }
  result = result.concat(added.map((e) => ({ ...e })));
  return result;
}
const bag = (list) => list.map((e) => `${e.DisplayName}\0${e.DisplayVersion}`).sort();

test('the difference of two lists: identity by name, matched in list order', () => {
  const cases = [
    {
      name: 'a new version is an update, not a removal and an addition',
      before: [app('A', '1'), app('B', '1')],
      after: [app('A', '2'), app('B', '1')],
      expect: { added: [], removed: [], updated: [{ DisplayName: 'A', DisplayVersion: '2', PreviousVersion: '1' }] },
    },
    {
      name: 'a name twice: the second entry goes, the first stays',
      before: [app('A', '1'), app('A', '2')],
      after: [app('A', '1')],
      expect: { added: [], removed: [app('A', '2')], updated: [] },
    },
    {
      name: 'a name twice: matched in order, so losing the first updates the first and removes the second',
      before: [app('A', '1'), app('A', '2')],
      after: [app('A', '2')],
      expect: { added: [], removed: [app('A', '2')], updated: [{ DisplayName: 'A', DisplayVersion: '2', PreviousVersion: '1' }] },
    },
    {
      name: 'an entry that moves between locations unchanged is no change',
      before: [app('A', '1'), app('B', '1')],
      after: [app('B', '1'), app('A', '1')],
      expect: { added: [], removed: [], updated: [] },
    },
    {
      name: 'added and removed in list order, a version that becomes empty is an update',
      before: [app('A', '1'), app('C', '3'), app('D', '4')],
      after: [app('E'), app('A', ''), app('F', '6')],
      expect: {
        added: [app('E'), app('F', '6')],
        removed: [app('C', '3'), app('D', '4')],
        updated: [{ DisplayName: 'A', DisplayVersion: '', PreviousVersion: '1' }],
      },
    },
    {
      name: 'names differ by case: two applications',
      before: [app('Tool', '1')],
      after: [app('tool', '1')],
      expect: { added: [app('tool', '1')], removed: [app('Tool', '1')], updated: [] },
    },
  ];
  for (const { name, before, after, expect } of cases) {
    const change = diffLists(before, after);
    assert.deepEqual(change, expect, name);
    assert.deepEqual(bag(apply(before, change)), bag(after), `${name}: the events turn one list into the other`);
  }
});

test('the snapshot: ready, the lists joined in getAllAppList order, fresh copies', async () => {
  const source = fakeSource();
  const watcher = createWatcher(source.open);
  assert.throws(() => watcher.apps(), /await watcher.ready/);
  source.snapshot([[app('U', '1')], [app('M', '2'), app('X', '')], [app('W', '3')]]);
  await watcher.ready;
  const apps = watcher.apps();
  assert.deepEqual(apps, [app('U', '1'), app('M', '2'), app('X', ''), app('W', '3')]);
  apps[0].DisplayName = 'changed';
  apps.pop();
  assert.deepEqual(watcher.apps()[0], app('U', '1'));
  assert.equal(watcher.apps().length, 4);
  assert.equal(source.persistent, true);
  watcher.close();
});

test('lists within the debounce make one event; lists that change nothing make none', async () => {
  const source = fakeSource();
  const watcher = createWatcher(source.open, { debounce: 60 });
  source.snapshot([[app('A', '1')], [app('B', '1')], []]);
  await watcher.ready;
  const events = [];
  watcher.on('change', (change) => events.push({ change, apps: watcher.apps() }));

  source.list(0, [app('A', '1'), app('C', '1')]);
  await delay(10);
  source.list(2, [app('D', '1')]);
  source.list(0, [app('A', '2'), app('C', '1')]);
  assert.equal(events.length, 0, 'nothing before the debounce has passed');
  await delay(200);
  assert.equal(events.length, 1);
  assert.deepEqual(events[0].change, {
    added: [app('C', '1'), app('D', '1')],
    removed: [],
    updated: [{ DisplayName: 'A', DisplayVersion: '2', PreviousVersion: '1' }],
  });
  // apps() inside the listener is the state after the event.
  assert.deepEqual(events[0].apps, [app('A', '2'), app('C', '1'), app('B', '1'), app('D', '1')]);

  // Added and taken away again within one debounce: nothing to tell.
  source.list(1, [app('B', '1'), app('E', '1')]);
  source.list(1, [app('B', '1')]);
  await delay(200);
  assert.equal(events.length, 1);
  watcher.close();
});

test('close is idempotent, ends the native subscription once, and nothing is told after it', async () => {
  const source = fakeSource();
  const watcher = createWatcher(source.open, { debounce: 20, persistent: false });
  assert.equal(source.persistent, false);
  source.snapshot([[], [], []]);
  await watcher.ready;
  let told = 0;
  watcher.on('change', () => told++);
  watcher.on('error', () => told++);
  source.list(0, [app('A', '1')]);
  watcher.close();
  watcher.close();
  assert.equal(source.closed, 1);
  // Messages already on their way when it closed.
  source.list(1, [app('B', '1')]);
  source.send('error', 2, { code: 5, message: 'cannot be read' });
  await delay(80);
  assert.equal(told, 0);
  assert.deepEqual(watcher.apps(), []);
});

test('closed before its first snapshot: ready rejects, and nobody has to wait for it', async () => {
  const source = fakeSource();
  const watcher = createWatcher(source.open);
  watcher.close();
  await assert.rejects(watcher.ready, { code: 'ERR_HELLO_WATCH_CLOSED' });
  // Unobserved, it is no unhandled rejection (the runner would report one).
  createWatcher(fakeSource().open).close();
  await delay(20);
});

test('a location that cannot be watched is an error event naming it; the others go on', async () => {
  const source = fakeSource();
  const watcher = createWatcher(source.open, { debounce: 0 });
  source.snapshot([[app('A', '1')], [], []]);
  await watcher.ready;
  const errors = [];
  const changes = [];
  watcher.on('error', (error) => errors.push(error));
  watcher.on('change', (change) => changes.push(change));
  source.send('error', 1, { code: 5, message: 'access is denied' });
  source.list(0, [app('A', '2')]);
  await delay(30);
  assert.equal(errors.length, 1);
  assert.equal(errors[0].code, 'ERR_HELLO_WATCH_LOCATION');
  assert.equal(errors[0].errno, 5);
  assert.equal(errors[0].location, 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall');
  assert.equal(changes.length, 1);
  watcher.close();
});

test('bad options are a clear error before anything is watched', () => {
  const cases = [
    [42, TypeError, /options must be an object/],
    ['fast', TypeError, /options must be an object/],
    [{ debounce: '100' }, TypeError, /debounce must be a number/],
    [{ debounce: NaN }, TypeError, /debounce must be a number/],
    [{ debounce: -1 }, RangeError, /debounce must be from 0/],
    [{ debounce: Infinity }, RangeError, /debounce must be from 0/],
    [{ debounce: 2 ** 31 }, RangeError, /debounce must be from 0/],
    [{ persistent: 'yes' }, TypeError, /persistent must be a boolean/],
    [{ persistent: 1 }, TypeError, /persistent must be a boolean/],
  ];
  for (const [options, type, message] of cases) {
    const source = fakeSource();
    assert.throws(() => createWatcher(source.open, options), (error) => error instanceof type && message.test(error.message),
      JSON.stringify(options));
    assert.equal(source.send, null, 'nothing was opened');
  }
  // undefined and null are the defaults.
  for (const options of [undefined, null, {}, { debounce: 0, persistent: false }]) {
    const source = fakeSource();
    createWatcher(source.open, options).close();
    assert.equal(source.closed, 1);
  }
});
