'use strict';
// The module as the client loads it: the twelve native functions unchanged,
// plus promise forms of the install and uninstall requests, and `promises`
// (promises.js), the promise forms of every query and action.
//
// node-gyp-build picks the module: a build of this checkout in build/Release
// first, then the prebuilt one for this platform in prebuilds/ (Windows x64 is
// shipped). With PREBUILDS_ONLY set it takes only the prebuilt one, which a
// checkout holding both a host build and the cross build needs under Wine.
const addon = require('node-gyp-build')(__dirname);

// Resolves with the request's own result object; a "Fail" or "Cancel" outcome
// is a result, not an error. Rejects only when the call itself throws.
function installApp(installPath, appName, regPath = '') {
  return new Promise((resolve) => {
    addon.runInstallAsyncWorker((error, result) => resolve(result), installPath, appName, regPath);
  });
}

function uninstallApp(appName, regPath = '') {
  return new Promise((resolve) => {
    addon.runUninstallAsyncWorker((error, result) => resolve(result), appName, regPath);
  });
}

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
