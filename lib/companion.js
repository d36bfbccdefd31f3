'use strict';
// The companion module (module name "HelloApps"), home of every call beyond
// the "Hello" module's fixed export table. It lives beside the "Hello" module,
// wherever that was found (build/Release/apps.node beside addon.node,
// hello-apps.napi.node beside hello-addon.napi.node; lib/locate.js says which
// file it is and refuses a wrong one). Loaded on the first call that needs it.
const { file: mainFile } = require('./addon');
const { companionOf } = require('./locate');

function companionFile() {
  return companionOf(mainFile);
}

let native = null;

function companion() {
  if (native === null) native = require(companionFile());
  return native;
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

module.exports = { openWatch, companionFile, companion };
