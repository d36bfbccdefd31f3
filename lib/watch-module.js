'use strict';
// The companion module (module name "HelloApps") behind watchApps: it lives
// beside the "Hello" module, wherever that was found, under the same name with
// "apps" for "addon" (build/Release/apps.node beside addon.node,
// prebuilds/<platform>-<arch>/hello-apps.napi.node beside
// hello-addon.napi.node). Loaded on the first watchApps() call.
const path = require('node:path');
const { file: mainFile } = require('./addon');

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
