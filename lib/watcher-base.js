'use strict';
// What both kinds of watchApps watcher share: the ready promise, the
// subscription, the debounce of what the native side sends, and close().
// A subclass sets up its own state, then calls _open, and gives _receive
// (what the native side sends) and _report (the gathered changes applied).
const { EventEmitter } = require('node:events');

class WatcherBase extends EventEmitter {
  constructor({ debounce, persistent }) {
    super();
    this._debounce = debounce;
    this._persistent = persistent;
    this._closed = false;
    this._lists = null; // per location, its entries as of the last event
    this._pending = []; // [location, change] not yet applied, in arrival order
    this._timer = null;
    this.ready = new Promise((resolve, reject) => {
      this._resolveReady = resolve;
      this._rejectReady = reject;
    });
    // A watcher closed before its first snapshot rejects `ready`; nobody need
    // be waiting for it.
    this.ready.catch(() => {});
  }

  _open(open, options) {
    this._source = open((type, location, payload, errors) => this._receive(type, location, payload, errors),
      { persistent: this._persistent, ...options });
  }

  // Whether the first snapshot is there; false once closed without one.
  _hasSnapshot() {
    if (this._lists !== null) return true;
    if (this._closed) return false;
    throw new Error('watchApps: the first snapshot is not taken yet; await watcher.ready');
  }

  // One location's change, gathered for `debounce` milliseconds from the first.
  _queue(location, change) {
    if (this._lists === null) return;
    this._pending.push([location, change]);
    if (this._timer === null) {
      this._timer = setTimeout(() => this._report(), this._debounce);
      if (!this._persistent) this._timer.unref();
    }
  }

  close() {
    if (this._closed) return;
    this._closed = true;
    if (this._timer !== null) clearTimeout(this._timer);
    this._timer = null;
    this._pending = [];
    this._source.close();
    if (this._lists === null) {
      const error = new Error('watchApps: the watcher was closed before its first snapshot');
      error.code = 'ERR_HELLO_WATCH_CLOSED';
      this._rejectReady(error);
    }
  }
}

module.exports = { WatcherBase };
