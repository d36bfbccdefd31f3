'use strict';
// watchApps({ entries: true }): the live inventory as listApps({ hidden: true
// }) gives it, entries known by their id.
//
// The native side sends each location's entries once (the snapshot), then for
// each rescan that changed them the hunks of the change: entries [at, at +
// removed) of the location's list give way to the entries inserted (an entry
// that changed is removed and inserted at its place). Hunks are gathered for
// `debounce` milliseconds from the first and applied; the event compares, for
// each id they touched, the entry before and after: `added`, `removed`, or
// `updated` with `previous`, the entry before. The work per event is in
// proportion to the change.
const { WatcherBase } = require('./watcher-base');

const copy = (entry) => ({ ...entry });

// Whether two entries hold the same fields (an entry's values are strings,
// numbers, booleans and null).
function sameEntry(a, b) {
  for (const key of Object.keys(a)) if (a[key] !== b[key]) return false;
  return Object.keys(a).length === Object.keys(b).length;
}

class EntriesWatcher extends WatcherBase {
  constructor(open, options, locationError) {
    super(options);
    this._locationError = locationError;
    this._byId = null; // id -> entry
    this._open(open, { entries: true });
  }

  // listApps({ hidden: true }) as of the last 'change' event; fresh objects.
  apps() {
    if (!this._hasSnapshot()) return [];
    const [user, machine, machine32] = this._lists;
    const result = new Array(user.length + machine.length + machine32.length);
    let i = 0;
    for (const list of this._lists) for (const entry of list) result[i++] = copy(entry);
    return result;
  }

  _receive(type, location, payload, errors) {
    if (this._closed) return;
    if (type === 'snapshot') {
      if (this._lists !== null) return;
      this._lists = payload.map((list) => list.slice());
      this._byId = new Map();
      for (const list of this._lists) for (const entry of list) this._byId.set(entry.id, entry);
      this._resolveReady();
      for (const error of errors || []) this.emit('error', this._locationError(error.location, error));
    } else if (type === 'entries') {
      this._queue(location, payload);
    } else if (type === 'error') {
      this.emit('error', this._locationError(location, payload));
    }
  }

  _report() {
    this._timer = null;
    if (this._closed) return;
    const before = new Map(); // id -> its entry before (null: none), for each id touched
    const touch = (id) => {
      if (!before.has(id)) before.set(id, this._byId.has(id) ? this._byId.get(id) : null);
    };
    for (const [location, hunks] of this._pending) {
      const list = this._lists[location];
      // Last hunk first, so that each one's position still holds.
      for (let h = hunks.length - 1; h >= 0; --h) {
        const { at, removed, inserted } = hunks[h];
        for (let k = at; k < at + removed; ++k) {
          touch(list[k].id);
          this._byId.delete(list[k].id);
        }
        list.splice(at, removed, ...inserted);
      }
      for (const { inserted } of hunks) {
        for (const entry of inserted) {
          touch(entry.id);
          this._byId.set(entry.id, entry);
        }
      }
    }
    this._pending = [];
    const change = { added: [], removed: [], updated: [] };
    for (const [id, was] of before) {
      const now = this._byId.get(id);
      if (was === null) {
        if (now !== undefined) change.added.push(copy(now));
      } else if (now === undefined) {
        change.removed.push(copy(was));
      } else if (!sameEntry(was, now)) {
        change.updated.push({ ...now, previous: copy(was) });
      }
    }
    if (change.added.length + change.removed.length + change.updated.length > 0) this.emit('change', change);
  }
}

module.exports = { EntriesWatcher, sameEntry };
