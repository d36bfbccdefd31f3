'use strict';
// The live inventory: a watcher that holds what getAllAppList() would give
// now and tells what changed, without polling.
//
// The native side (the companion module, lib/watch-module.js) watches the
// three Uninstall locations on a thread of its own and hands over, for each
// location whose list changed, its whole new list as one text. Here those
// lists are gathered for `debounce` milliseconds from the first one, joined in
// getAllAppList's order and compared with the snapshot: an entry is known by
// its "DisplayName", a name listed more than once is matched in list order,
// and a name whose "DisplayVersion" changed is `updated`.
//
// `createWatcher(open, options)` takes the native side as `open(onMessage)`,
// so that a test can feed it lists of its own.
const { EventEmitter } = require('node:events');

// Where each location's list stands in getAllAppList(): the current user's,
// all users' 64-bit, all users' 32-bit.
const LOCATIONS = [
  'HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall',
  'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall',
  'HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall',
];

const DEFAULT_DEBOUNCE = 100;
// What setTimeout takes without turning it into 1 ms.
const MAX_DEBOUNCE = 2 ** 31 - 1;

// A location's list as the native side sends it: name, U+0000, version,
// U+0000, and so on (a registry text read up to its first NUL holds none).
function parseList(text) {
  const entries = [];
  if (text.length === 0) return entries;
  const parts = text.split('\0');
  for (let i = 0; i + 1 < parts.length; i += 2) {
    entries.push({ DisplayName: parts[i], DisplayVersion: parts[i + 1] });
  }
  return entries;
}

function encodeList(entries) {
  return entries.map((e) => `${e.DisplayName}\0${e.DisplayVersion}\0`).join('');
}

// name -> versions of its entries, in list order.
function versionsByName(list) {
  const byName = new Map();
  for (const { DisplayName, DisplayVersion } of list) {
    const versions = byName.get(DisplayName);
    if (versions === undefined) byName.set(DisplayName, [DisplayVersion]);
    else versions.push(DisplayVersion);
  }
  return byName;
}

// What turns list `before` into list `after`: the k-th entry of a name in
// `after` is the k-th of that name in `before`.
function diffLists(before, after) {
  const old = versionsByName(before);
  const seen = new Map();
  const added = [];
  const updated = [];
  for (const { DisplayName, DisplayVersion } of after) {
    const k = seen.get(DisplayName) || 0;
    seen.set(DisplayName, k + 1);
    const versions = old.get(DisplayName);
    if (versions === undefined || k >= versions.length) {
      added.push({ DisplayName, DisplayVersion });
    } else if (versions[k] !== DisplayVersion) {
      updated.push({ DisplayName, DisplayVersion, PreviousVersion: versions[k] });
    }
  }
  const removed = [];
  const passed = new Map();
  for (const { DisplayName, DisplayVersion } of before) {
    const k = passed.get(DisplayName) || 0;
    passed.set(DisplayName, k + 1);
    if (k >= (seen.get(DisplayName) || 0)) removed.push({ DisplayName, DisplayVersion });
  }
  return { added, removed, updated };
}

function invalidArg(message) {
  const error = new TypeError(message);
  error.code = 'ERR_INVALID_ARG_TYPE';
  return error;
}

function readOptions(options) {
  if (options === undefined || options === null) options = {};
  if (typeof options !== 'object') {
    throw invalidArg(`watchApps: options must be an object, not ${describe(options)}`);
  }
  let { debounce = DEFAULT_DEBOUNCE, persistent = true } = options;
  if (typeof debounce !== 'number' || Number.isNaN(debounce)) {
    throw invalidArg(`watchApps: options.debounce must be a number of milliseconds, not ${describe(debounce)}`);
  }
  if (!(debounce >= 0 && debounce <= MAX_DEBOUNCE)) {
    const error = new RangeError(`watchApps: options.debounce must be from 0 to ${MAX_DEBOUNCE} ms, not ${debounce}`);
    error.code = 'ERR_OUT_OF_RANGE';
    throw error;
  }
  if (typeof persistent !== 'boolean') {
    throw invalidArg(`watchApps: options.persistent must be a boolean, not ${describe(persistent)}`);
  }
  return { debounce, persistent };
}

function describe(value) {
  if (value === null) return 'null';
  if (typeof value === 'string') return `the string ${JSON.stringify(value)}`;
  if (typeof value === 'object' || typeof value === 'function') return `an ${typeof value}`;
  return `${typeof value} ${String(value)}`;
}

function locationError(location, { code, message }) {
  const error = new Error(`watchApps: ${LOCATIONS[location]}: ${message}`);
  error.code = 'ERR_HELLO_WATCH_LOCATION';
  error.location = LOCATIONS[location];
  error.errno = code;
  return error;
}

class AppWatcher extends EventEmitter {
  constructor(open, options) {
    super();
    const { debounce, persistent } = readOptions(options);
    this._debounce = debounce;
    this._persistent = persistent;
    this._closed = false;
    this._lists = null; // per location, as last reported
    this._snapshot = null; // their join, as last reported
    this._pending = new Map(); // location -> text, not yet reported
    this._timer = null;
    this.ready = new Promise((resolve, reject) => {
      this._resolveReady = resolve;
      this._rejectReady = reject;
    });
    // A watcher closed before its first snapshot rejects `ready`; nobody need
    // be waiting for it.
    this.ready.catch(() => {});
    this._source = open((type, location, payload, errors) => this._receive(type, location, payload, errors),
      { persistent });
  }

  // The snapshot: what getAllAppList() gives, as of the last 'change' event
  // (or of `ready`). Fresh objects each call: the caller may change them.
  apps() {
    if (this._snapshot === null) {
      if (this._closed) return [];
      throw new Error('watchApps: the first snapshot is not taken yet; await watcher.ready');
    }
    const copy = new Array(this._snapshot.length);
    for (let i = 0; i < copy.length; ++i) {
      const { DisplayName, DisplayVersion } = this._snapshot[i];
      copy[i] = { DisplayName, DisplayVersion };
    }
    return copy;
  }

  close() {
    if (this._closed) return;
    this._closed = true;
    if (this._timer !== null) clearTimeout(this._timer);
    this._timer = null;
    this._pending.clear();
    this._source.close();
    if (this._snapshot === null) {
      const error = new Error('watchApps: the watcher was closed before its first snapshot');
      error.code = 'ERR_HELLO_WATCH_CLOSED';
      this._rejectReady(error);
    }
  }

  // type 'snapshot': payload the three lists, errors the locations in error
  // then; 'list': one location's new list; 'error': { code, message }.
  _receive(type, location, payload, errors) {
    if (this._closed) return;
    if (type === 'snapshot') {
      if (this._snapshot !== null) return;
      this._lists = payload.map(parseList);
      this._snapshot = this._lists.flat();
      this._resolveReady();
      for (const error of errors || []) this.emit('error', locationError(error.location, error));
    } else if (type === 'list') {
      if (this._snapshot === null) return;
      this._pending.set(location, payload);
      if (this._timer === null) {
        this._timer = setTimeout(() => this._report(), this._debounce);
        if (!this._persistent) this._timer.unref();
      }
    } else if (type === 'error') {
      this.emit('error', locationError(location, payload));
    }
  }

  _report() {
    this._timer = null;
    if (this._closed) return;
    const lists = this._lists.slice();
    for (const [location, text] of this._pending) lists[location] = parseList(text);
    this._pending.clear();
    const snapshot = lists.flat();
    const change = diffLists(this._snapshot, snapshot);
    this._lists = lists;
    this._snapshot = snapshot;
    if (change.added.length + change.removed.length + change.updated.length > 0) this.emit('change', change);
  }
}

function createWatcher(open, options) {
  return new AppWatcher(open, options);
}

module.exports = { createWatcher, AppWatcher, diffLists, parseList, encodeList, readOptions, LOCATIONS };
