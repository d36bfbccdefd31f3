'use strict';
// The companion module (module name "HelloApps"), home of every call beyond
// the "Hello" module's fixed export table. It lives beside the "Hello" module,
// wherever that was found (build/Release/apps.node beside addon.node,
// hello-apps.napi.node beside hello-addon.napi.node; lib/locate.js says which
// file it is and refuses a wrong one). Opened with the package, as the main
// module is: opening it is a cost of loading the package, not of the first
// promise call or store page that needs it (under Wine 1.5 to 2.2 ms, of a
// package load of 45 to 60 ms).
const { addon, file: mainFile } = require('./addon');
const { companionOf } = require('./locate');

// Looked for with the main module, as the package loads; a companion that is
// not there, or cannot be opened, fails only the calls that need it, with the
// error that says why.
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
// the file and its real path (under Wine that look took longer than the load
// itself). One that failed is tried again by the next call that needs it,
// which throws why.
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
// this process: { queries, starts, mostQueries, mostStarts }, and the
// helpers that read long listings with them (readers). For the tests and the
// benchmark; zeros where the companion module could not be opened.
function promiseThreads() {
  if (native === null) return { queries: 0, starts: 0, mostQueries: 0, mostStarts: 0, readers: 0 };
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

try {
  companion();
} catch {
  // Said by the calls that need it.
}

module.exports = { openWatch, companionFile, companion, promiseThreads };
