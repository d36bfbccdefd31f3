'use strict';
// The companion module (module name "HelloApps"), home of every call beyond
// the "Hello" module's fixed export table. It lives beside the "Hello" module,
// wherever that was found, under the same name with "apps" for "addon"
// (build/Release/apps.node beside addon.node,
// prebuilds/<platform>-<arch>/hello-apps.napi.node beside
// hello-addon.napi.node). Loaded on the first call that needs it.
const path = require('node:path');
const { addon, file: mainFile } = require('./addon');

function companionFile() {
  const base = path.basename(mainFile);
  const at = base.lastIndexOf('addon');
  if (at < 0) {
    throw new Error(`hello-addon: cannot tell the companion module's file from that of the main module, ${mainFile}: ` +
      'it is the main module\'s name with "apps" for "addon", in the same folder');
  }
  return path.join(path.dirname(mainFile), `${base.slice(0, at)}apps${base.slice(at + 'addon'.length)}`);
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
    const loaded = { exports: {} };
    process.dlopen(loaded, companionFile());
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
// 'error'. The subscription keeps the event loop alive when persistent.
function openWatch(onMessage, { persistent }) {
  const apps = companion();
  const id = apps.subscribe(onMessage, persistent);
  return { close: () => apps.unsubscribe(id) };
}

module.exports = { companion, openWatch, companionFile, promiseThreads };
