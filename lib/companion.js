'use strict';
// The companion module (module name "HelloApps"), home of every call beyond
// the "Hello" module's fixed export table. It lives beside the "Hello" module,
// wherever that was found, under the same name with "apps" for "addon"
// (build/Release/apps.node beside addon.node,
// prebuilds/<platform>-<arch>/hello-apps.napi.node beside
// hello-addon.napi.node). Loaded on the first call that needs it.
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

function companion() {
  if (native === null) native = require(companionFile());
  return native;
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

module.exports = { openWatch, companionFile, companion };
