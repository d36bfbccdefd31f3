'use strict';
// The module as the client loads it: the twelve native functions unchanged,
// plus promise forms of the install and uninstall requests, and `promises`
// (promises.js), the promise forms of every query and action, watchApps
// (lib/watch.js), the live inventory, listApps (lib/apps.js), its entries
// as Programs and Features lists them, and runInstaller and runUninstaller
// (lib/installer.js). lib/addon.js loads the module.
const { addon } = require('./lib/addon');
const { installApp, uninstallApp } = require('./lib/requests');
const { runInstaller, runUninstaller } = require('./lib/installer');

// One assignment per name, so that ES module consumers see every name too
// (Node.js finds the names of a CommonJS module by reading its source).
exports.runInstallAsyncWorker = addon.runInstallAsyncWorker;
exports.runUninstallAsyncWorker = addon.runUninstallAsyncWorker;
exports.getDiskCapacity = addon.getDiskCapacity;
exports.getDeviceId = addon.getDeviceId;
exports.getAppVersion = addon.getAppVersion;
exports.getMultiAppInfo = addon.getMultiAppInfo;
exports.getAllAppList = addon.getAllAppList;
exports.getAppsFolderInfo = addon.getAppsFolderInfo;
exports.getProductName = addon.getProductName;
exports.startApp = addon.startApp;
exports.initLogger = addon.initLogger;
exports.setComposition = addon.setComposition;
exports.installApp = installApp;
exports.uninstallApp = uninstallApp;
exports.promises = require('./promises');
exports.watchApps = watchApps;
exports.listApps = listApps;
exports.runInstaller = runInstaller;
exports.runUninstaller = runUninstaller;

// The listing's and the watcher's JavaScript is read by the first listing or
// watcher (the companion module is open already).
function listApps(options) {
  return require('./lib/apps').listApps(options);
}

function watchApps(options) {
  const { createWatcher } = require('./lib/watch');
  const { openWatch } = require('./lib/companion');
  return createWatcher(openWatch, options);
}
