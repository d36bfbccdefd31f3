'use strict';
// The companion module behind watchApps: it lives beside the "Hello" module,
// wherever that was found (build/Release/apps.node beside addon.node,
// hello-apps.napi.node beside hello-addon.napi.node). Loaded on the first
// watchApps() call.
const { file: mainFile } = require('./addon');
const { companionOf } = require('./locate');

// lib/locate.js finds it beside the main module ("apps" for "addon" in its
// name, then the names it is built and shipped under).
function companionFile() {
  return companionOf(mainFile);
}

let native = null;

// One subscription of the module's shared watch: onMessage(type, location,
// payload) gets 'snapshot' (the three lists), then 'list' for each location
// whose list changed, and 'error'. The subscription keeps the event loop
// alive when persistent.
function openNative(onMessage, { persistent }) {
  if (native === null) native = require(companionFile());
  const id = native.subscribe(onMessage, persistent);
  return { close: () => native.unsubscribe(id) };
}

module.exports = { openNative, companionFile };
