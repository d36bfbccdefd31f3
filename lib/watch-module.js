'use strict';
// The companion module (module name "HelloWatch") behind watchApps: it lives
// beside the "Hello" module, wherever that was found, under the same name with
// "watch" for "addon" (build/Release/watch.node beside addon.node,
// prebuilds/<platform>-<arch>/hello-watch.napi.node beside
// hello-addon.napi.node). Loaded on the first watchApps() or listApps()
// call; it also reads the inventory entries (listApps).
const path = require('node:path');
const { file: mainFile } = require('./addon');

function companionFile() {
  const base = path.basename(mainFile);
  const at = base.lastIndexOf('addon');
  if (at < 0) {
    throw new Error(`hello-addon: cannot tell the watch module's file from that of the main module, ${mainFile}: ` +
      'it is the main module\'s name with "watch" for "addon", in the same folder');
  }
  return path.join(path.dirname(mainFile), `${base.slice(0, at)}watch${base.slice(at + 'addon'.length)}`);
}

let native = null;
function companion() {
  if (native === null) native = require(companionFile());
  return native;
}

// One subscription of the module's shared watch: onMessage(type, location,
// payload) gets 'snapshot' (the three lists), then 'delta' for each location
// whose list changed (with entries: the lists are entries and the changes
// 'entries'), and 'error'. The subscription keeps the event loop
// alive when persistent.
function openNative(onMessage, { persistent, entries = false }) {
  const id = companion().subscribe(onMessage, persistent, entries);
  return { close: () => native.unsubscribe(id) };
}

module.exports = { openNative, companionFile, companion };
