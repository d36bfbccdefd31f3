'use strict';
// The live inventory: a watcher that holds what getAllAppList() would give
// now and tells what changed, without polling.
//
// The native side (the companion module, lib/companion.js) watches the
// three Uninstall locations on a thread of its own. It sends each location's
// whole list once (the snapshot), then for each rescan that changed a list
// only what changed in it (a delta, read by lib/delta.js). Here deltas are
// gathered for `debounce` milliseconds from the first one and applied; an
// event compares, for each name a delta touched, its versions before and
// after, in list order over the three locations: an entry is known by its
// "DisplayName"; of a name listed more than once, entries of equal version
// are matched first and the rest in list order; a name whose "DisplayVersion"
// changed is `updated`. The work per event is in
// proportion to the change, not to the inventory.
//
// `createWatcher(open, options)` takes the native side as `open(onMessage)`,
// so that a test can feed it texts of its own.
const { WatcherBase } = require('./watcher-base');
const { parseList, parseDelta } = require('./delta');
const { readOptions } = require('./watch-options');

// Where each location's list stands in getAllAppList(): the current user's,
// all users' 64-bit, all users' 32-bit.
const LOCATIONS = [
  'HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall',
  'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall',
  'HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall',
];

// The change of one name: its versions before and after, each in list order.
// Entries of equal name and version are the same application wherever they
// moved (one of two copies removed, a key renamed past another of its name);
// only what is left is paired, in list order, as updates.
function diffVersions(name, before, after, change) {
  const leftBefore = unmatched(before, after);
  const leftAfter = unmatched(after, before);
  const common = Math.min(leftBefore.length, leftAfter.length);
  for (let k = 0; k < common; ++k) {
    change.updated.push({ DisplayName: name, DisplayVersion: leftAfter[k], PreviousVersion: leftBefore[k] });
  }
  for (let k = common; k < leftAfter.length; ++k) change.added.push({ DisplayName: name, DisplayVersion: leftAfter[k] });
  for (let k = common; k < leftBefore.length; ++k) change.removed.push({ DisplayName: name, DisplayVersion: leftBefore[k] });
}

// The versions of `list` that `other` has no equal of, in list order (the
// first copies of a version are the ones matched).
function unmatched(list, other) {
  if (other.length === 0) return list;
  const counts = new Map();
  for (const version of other) counts.set(version, (counts.get(version) || 0) + 1);
  const left = [];
  for (const version of list) {
    const count = counts.get(version) || 0;
    if (count > 0) counts.set(version, count - 1);
    else left.push(version);
  }
  return left;
}

function locationError(location, { code, message }) {
  const error = new Error(`watchApps: ${LOCATIONS[location]}: ${message}`);
  error.code = 'ERR_HELLO_WATCH_LOCATION';
  error.location = LOCATIONS[location];
  error.errno = code;
  return error;
}

class AppWatcher extends WatcherBase {
  constructor(open, options) {
    super(readOptions(options));
    this._names = null; // name -> its versions in each location, in list order
    this._open(open, {});
  }

  // The snapshot: what getAllAppList() gives, as of the last 'change' event
  // (or of `ready`). Fresh objects each call: the caller may change them.
  apps() {
    if (!this._hasSnapshot()) return [];
    const [user, machine, machine32] = this._lists;
    const copy = new Array(user.length + machine.length + machine32.length);
    let i = 0;
    for (const list of this._lists) {
      for (const { DisplayName, DisplayVersion } of list) copy[i++] = { DisplayName, DisplayVersion };
    }
    return copy;
  }

  // type 'snapshot': payload the three lists, errors the locations in error
  // then; 'delta': what changed in one location's list; 'error':
  // { code, message }.
  _receive(type, location, payload, errors) {
    if (this._closed) return;
    if (type === 'snapshot') {
      if (this._lists !== null) return;
      this._lists = payload.map(parseList);
      this._names = new Map();
      this._lists.forEach((list, at) => {
        for (const { DisplayName, DisplayVersion } of list) this._versions(DisplayName)[at].push(DisplayVersion);
      });
      this._resolveReady();
      for (const error of errors || []) this.emit('error', locationError(error.location, error));
    } else if (type === 'delta') {
      this._queue(location, payload);
    } else if (type === 'error') {
      this.emit('error', locationError(location, payload));
    }
  }

  // A name's versions in each location, made empty when it has none.
  _versions(name) {
    let versions = this._names.get(name);
    if (versions === undefined) {
      versions = [[], [], []];
      this._names.set(name, versions);
    }
    return versions;
  }

  _report() {
    this._timer = null;
    if (this._closed) return;
    const before = new Map(); // name -> its versions before, for each name touched
    const touch = (name) => {
      if (before.has(name)) return;
      const versions = this._names.get(name);
      before.set(name, versions === undefined ? [] : versions.flat());
    };
    for (const [location, text] of this._pending) this._apply(location, parseDelta(text), touch);
    this._pending = [];
    const change = { added: [], removed: [], updated: [] };
    for (const [name, versions] of before) {
      const now = this._names.get(name);
      if (now[0].length + now[1].length + now[2].length === 0) this._names.delete(name);
      diffVersions(name, versions, now.flat(), change);
    }
    if (change.added.length + change.removed.length + change.updated.length > 0) this.emit('change', change);
  }

  _apply(location, hunks, touch) {
    const list = this._lists[location];
    for (const { at, ranks, inserted } of hunks) {
      for (let k = 0; k < ranks.length; ++k) touch(list[at + k].DisplayName);
      for (const { DisplayName } of inserted) touch(DisplayName);
    }
    // Last hunk first, so that each one's position still holds; a name's
    // removals last first, its insertions first first, so that each rank
    // still holds.
    for (let h = hunks.length - 1; h >= 0; --h) {
      const { at, ranks, inserted } = hunks[h];
      for (let k = ranks.length - 1; k >= 0; --k) {
        this._names.get(list[at + k].DisplayName)[location].splice(ranks[k], 1);
      }
      const entries = inserted.map(({ DisplayName, DisplayVersion }) => ({ DisplayName, DisplayVersion }));
      list.splice(at, ranks.length, ...entries);
    }
    for (const { inserted } of hunks) {
      for (const { DisplayName, DisplayVersion, rank } of inserted) {
        this._versions(DisplayName)[location].splice(rank, 0, DisplayVersion);
      }
    }
  }
}

// With { entries: true }, a watcher of listApps' entries (lib/watch-entries.js).
function createWatcher(open, options) {
  const read = readOptions(options);
  if (read.entries) {
    const { EntriesWatcher } = require('./watch-entries');
    return new EntriesWatcher(open, read, locationError);
  }
  return new AppWatcher(open, read);
}

module.exports = { createWatcher, AppWatcher, LOCATIONS };
