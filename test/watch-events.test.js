'use strict';
// The watcher of watchApps without its native side: lists and deltas fed by
// the test, as the companion module hands them over, turned into snapshots
// and events.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createWatcher } = require('../lib/watch');
const { encodeList } = require('../lib/delta');
const { bag, applyChanges } = require('./support/changes');

const app = (DisplayName, DisplayVersion = '') => ({ DisplayName, DisplayVersion });
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const same = (a, b) => a.DisplayName === b.DisplayName && a.DisplayVersion === b.DisplayVersion;

// What turns list `before` into list `after`, on whole lists: of each name,
// entries of equal version are the same application; the others are matched
// in list order. What the events must come to.
function diffLists(before, after) {
  const byName = (list) => {
    const names = new Map();
    for (const { DisplayName, DisplayVersion } of list) {
      if (!names.has(DisplayName)) names.set(DisplayName, []);
      names.get(DisplayName).push(DisplayVersion);
    }
    return names;
  };
  const old = byName(before);
  const now = byName(after);
  // The versions of one list without those the other has, copy for copy.
  const without = (versions, others) => {
    const left = versions.slice();
    for (const v of others) {
      const at = left.indexOf(v);
      if (at >= 0) left.splice(at, 1);
    }
    return left;
  };
  const added = [];
  const removed = [];
  const updated = [];
  for (const name of new Set([...old.keys(), ...now.keys()])) {
    const was = old.get(name) || [];
    const is = now.get(name) || [];
    const gone = without(was, is);
    const come = without(is, was);
    for (let k = 0; k < Math.max(gone.length, come.length); ++k) {
      if (k >= gone.length) added.push(app(name, come[k]));
      else if (k >= come.length) removed.push(app(name, gone[k]));
      else updated.push({ DisplayName: name, DisplayVersion: come[k], PreviousVersion: gone[k] });
    }
  }
  return { added, removed, updated };
}

// The delta the native side would send for `before` -> `after` (one of the
// shortest; a longest common subsequence by table), as its text.
function encodeDelta(before, after) {
  const n = before.length;
  const m = after.length;
  const table = Array.from({ length: n + 1 }, () => new Array(m + 1).fill(0));
  for (let i = n - 1; i >= 0; --i) {
    for (let j = m - 1; j >= 0; --j) {
      table[i][j] = same(before[i], after[j]) ? table[i + 1][j + 1] + 1 : Math.max(table[i + 1][j], table[i][j + 1]);
    }
  }
  const ranks = (list) => {
    const seen = new Map();
    return list.map(({ DisplayName }) => {
      const k = seen.get(DisplayName) || 0;
      seen.set(DisplayName, k + 1);
      return k;
    });
  };
  const oldRanks = ranks(before);
  const newRanks = ranks(after);
  const hunks = [];
  let hunk = null;
  for (let i = 0, j = 0; i < n || j < m;) {
    if (i < n && j < m && same(before[i], after[j]) && table[i][j] === table[i + 1][j + 1] + 1) {
      hunk = null;
      ++i;
      ++j;
      continue;
    }
    if (hunk === null) hunks.push(hunk = { at: i, removed: [], inserted: [] });
    if (j < m && (i === n || table[i][j + 1] >= table[i + 1][j])) hunk.inserted.push(j++);
    else hunk.removed.push(i++);
  }
  let text = '';
  for (const { at, removed, inserted } of hunks) {
    text += `${at}\0${removed.length}\0${inserted.length}\0`;
    for (const i of removed) text += `${oldRanks[i]}\0`;
    for (const j of inserted) text += `${after[j].DisplayName}\0${after[j].DisplayVersion}\0${newRanks[j]}\0`;
  }
  return text;
}

// A native side that the test drives: send(type, location, payload); list()
// sends the delta from the location's last list, as the watch thread does.
function fakeSource() {
  const source = { closed: 0, persistent: null, send: null, lists: null };
  source.open = (onMessage, { persistent }) => {
    source.send = onMessage;
    source.persistent = persistent;
    return { close: () => { source.closed++; } };
  };
  source.snapshot = (lists) => {
    source.lists = lists.map((list) => list.slice());
    source.send('snapshot', -1, lists.map(encodeList));
  };
  source.list = (location, entries) => {
    const text = encodeDelta(source.lists[location], entries);
    source.lists[location] = entries.slice();
    if (text !== '') source.send('delta', location, text);
  };
  return source;
}

// An event with each array in one order: the watcher tells a change in the
// order it saw it.
const key = (e) => `${e.DisplayName}\0${e.DisplayVersion}\0${e.PreviousVersion}`;
const sorted = (change) => Object.fromEntries(['added', 'removed', 'updated']
  .map((kind) => [kind, [...change[kind]].sort((a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0))]));

test('the difference of two lists: identity by name, equal versions paired first, the rest in list order', async () => {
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
      name: 'a name twice: losing the first removes the first, the second stays as it was',
      before: [app('A', '1'), app('A', '2')],
      after: [app('A', '2')],
      expect: { added: [], removed: [app('A', '1')], updated: [] },
    },
    {
      name: 'a name three times: the middle one removed is that removal alone',
      before: [app('A', 'a'), app('A', 'b'), app('A', 'c')],
      after: [app('A', 'a'), app('A', 'c')],
      expect: { added: [], removed: [app('A', 'b')], updated: [] },
    },
    {
      name: 'a copy of a name added before two others is that addition alone',
      before: [app('X', '2.0'), app('X', '3.0')],
      after: [app('X', '1.0'), app('X', '2.0'), app('X', '3.0')],
      expect: { added: [app('X', '1.0')], removed: [], updated: [] },
    },
    {
      name: 'two of a name swapping places (a key renamed past the other) is no change',
      before: [app('X', '1'), app('X', '2')],
      after: [app('X', '2'), app('X', '1')],
      expect: { added: [], removed: [], updated: [] },
    },
    {
      name: 'of a name, what equal versions do not pair is paired in list order',
      before: [app('A', '1'), app('A', '2'), app('A', '3')],
      after: [app('A', '2'), app('A', '4'), app('A', '5'), app('A', '6')],
      expect: {
        added: [app('A', '6')],
        removed: [],
        updated: [{ DisplayName: 'A', DisplayVersion: '4', PreviousVersion: '1' },
          { DisplayName: 'A', DisplayVersion: '5', PreviousVersion: '3' }],
      },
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
    assert.deepEqual(diffLists(before, after), expect, name);
    // Through the watcher: the lists in one location, and spread over two.
    for (const split of [0, 1]) {
      const source = fakeSource();
      const watcher = createWatcher(source.open, { debounce: 0 });
      source.snapshot([before.slice(0, split), before.slice(split), []]);
      await watcher.ready;
      const changes = [];
      watcher.on('change', (change) => changes.push(change));
      source.list(0, []);
      source.list(1, after);
      await delay(5);
      assert.equal(changes.length, expect.added.length + expect.removed.length + expect.updated.length > 0 ? 1 : 0,
        `${name}: one event, none when nothing changed`);
      const change = changes[0] || { added: [], removed: [], updated: [] };
      assert.deepEqual(sorted(change), sorted(expect), `${name} (${split} entries in the first location)`);
      assert.deepEqual(watcher.apps(), after, name);
      assert.deepEqual(bag(applyChanges(before, [change])), bag(after), `${name}: the events turn one list into the other`);
      watcher.close();
    }
  }
});

test('random changes in all three locations, several per debounce: the events are those of the whole lists', async () => {
  let seed = 19;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const entry = () => app(`app${random(7)}`, String(random(3)));
  const randomList = () => Array.from({ length: random(9) }, entry);
  const edited = (list) => {
    const result = list.slice();
    for (let e = 1 + random(3); e > 0; --e) {
      const at = random(result.length + 1);
      const kind = random(3);
      if (kind === 0 && at < result.length) result.splice(at, 1);
      else if (kind === 1) result.splice(at, 0, entry());
      else if (at < result.length) result[at] = app(result[at].DisplayName, String(random(3)));
    }
    return result;
  };
  const source = fakeSource();
  const watcher = createWatcher(source.open, { debounce: 0 });
  source.snapshot([randomList(), randomList(), randomList()]);
  await watcher.ready;
  let changes = [];
  watcher.on('change', (change) => changes.push(change));
  for (let round = 0; round < 300; ++round) {
    const before = watcher.apps();
    for (let k = 1 + random(3); k > 0; --k) {
      const location = random(3);
      source.list(location, random(6) === 0 ? randomList() : edited(source.lists[location]));
    }
    await delay(2);
    const after = source.lists.flat();
    assert.deepEqual(watcher.apps(), after, `round ${round}`);
    const expect = diffLists(before, after);
    const nothing = expect.added.length + expect.removed.length + expect.updated.length === 0;
    assert.equal(changes.length, nothing ? 0 : 1, `round ${round}: one event, or none when nothing changed`);
    if (!nothing) assert.deepEqual(sorted(changes[0]), sorted(expect), `round ${round}`);
    changes = [];
  }
  watcher.close();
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
