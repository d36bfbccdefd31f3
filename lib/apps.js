'use strict';
// listApps: the inventory entries as Programs and Features lists them, read
// by the companion module (lib/companion.js) on the calling thread.
const { companion } = require('./companion');
const { invalidArg, describe } = require('./watch-options');

// { hidden } of listApps' options; throws the TypeError a bad one gets.
function readListOptions(options) {
  if (options === undefined || options === null) return { hidden: false };
  if (typeof options !== 'object') {
    throw invalidArg(`listApps: options must be an object, not ${describe(options)}`);
  }
  const { hidden = false } = options;
  if (typeof hidden !== 'boolean') {
    throw invalidArg(`listApps: options.hidden must be a boolean, not ${describe(hidden)}`);
  }
  return { hidden };
}

function listApps(options) {
  const { hidden } = readListOptions(options);
  return companion().listApps(hidden);
}

module.exports = { listApps, readListOptions };
