'use strict';
// The companion module (module name "HelloApps"), home of every call beyond
// the "Hello" module's fixed export table. It lives beside the "Hello" module,
// wherever that was found (build/Release/apps.node beside addon.node,
// hello-apps.napi.node beside hello-addon.napi.node; lib/locate.js says which
// file it is and refuses a wrong one). Loaded on the first call that needs it.
const { addon, file: mainFile } = require('./addon');
const { companionOf } = require('./locate');

// Looked for with the main module, as the package loads, so that the first
// call that needs it only opens it; a companion that is not there fails only
// the calls that need it, with the error that says why.
let found;
try {
  found = { file: companionOf(mainFile) };
} catch (error) {
  found = { error };
}

function companionFile() {
  if (found.error) throw found.error;
  return found.file;
}

let native = null;

// The "Hello" module hands the companion its Logger, so that the records of
// the companion's threads go wherever those of the synchronous forms go.
const LOG_BRIDGE = Symbol.for('hello-addon.logBridge');

// Opened by process.dlopen, as require() would, without require()'s look for
// the file and its real path: the first promise call of a process pays for
// the load, and under Wine that look took longer than the load itself.
function companion() {
  if (native === null) {
    const file = companionFile();
    const loaded = { exports: {} };
    process.dlopen(loaded, file);
    loaded.exports.attachLogBridge(addon[LOG_BRIDGE]);
    native = loaded.exports;
  }
  return native;
}

// The threads the promise forms run on now, and the most at once so far, in
// this process: { queries, starts, mostQueries, mostStarts }. For the tests
// and the benchmark; zeros while the companion module is not loaded.
function promiseThreads() {
  if (native === null) return { queries: 0, starts: 0, mostQueries: 0, mostStarts: 0 };
  return native.promiseThreads();
}

// One subscription of the module's shared watch: onMessage(type, location,
// payload, errors) gets 'snapshot' (the three lists and the locations in
// error then), then "delta" for each location whose list changed, and
// 'error'; with entries, the lists are entries and each change 'entries'.
// The subscription keeps the event loop alive when persistent.
function openWatch(onMessage, { persistent, entries = false }) {
  const apps = companion();
  const id = apps.subscribe(onMessage, persistent, entries);
  return { close: () => apps.unsubscribe(id) };
}

module.exports = { openWatch, companionFile, companion, promiseThreads };
