'use strict';
// The options of watchApps, checked before anything is watched: a bad one is
// a TypeError or RangeError with Node.js's codes, as fs.watch gives.

const DEFAULT_DEBOUNCE = 100;
// What setTimeout takes without turning it into 1 ms.
const MAX_DEBOUNCE = 2 ** 31 - 1;

function invalidArg(message) {
  const error = new TypeError(message);
  error.code = 'ERR_INVALID_ARG_TYPE';
  return error;
}

function describe(value) {
  if (value === null) return 'null';
  if (typeof value === 'string') return `the string ${JSON.stringify(value)}`;
  if (typeof value === 'object' || typeof value === 'function') return `an ${typeof value}`;
  return `${typeof value} ${String(value)}`;
}

function readOptions(options) {
  if (options === undefined || options === null) options = {};
  if (typeof options !== 'object') {
    throw invalidArg(`watchApps: options must be an object, not ${describe(options)}`);
  }
  let { debounce = DEFAULT_DEBOUNCE, persistent = true, entries = false } = options;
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
  if (typeof entries !== 'boolean') {
    throw invalidArg(`watchApps: options.entries must be a boolean, not ${describe(entries)}`);
  }
  return { debounce, persistent, entries };
}

module.exports = { readOptions, invalidArg, describe };
