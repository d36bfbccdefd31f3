'use strict';
// Promise forms of the module's queries and actions, as fs.promises is of fs:
// the synchronous form's name, arguments and result, with the work off the
// calling thread. The native module's export table is fixed, so these live
// in the companion module (lib/companion.js): each reads its arguments as the
// synchronous form does, here on the calling thread, runs the same native
// work on a thread of the companion's own, and settles its promise on this
// thread with the synchronous form's result. Installs and uninstalls already
// run on threads of the module and only take the shape of a promise
// (lib/requests.js).
//
// A bad argument gives a promise rejected at once with the TypeError the
// synchronous form throws for it, and nothing is queued.
const { companion } = require('./lib/companion');
const { installApp, uninstallApp } = require('./lib/requests');
const { readListOptions } = require('./lib/apps');

// The companion's call of that name: its promise, or one rejected with what
// it threw (a bad argument, a module that cannot be loaded).
function call(name, ...args) {
  try {
    return companion().promiseForms[name](...args);
  } catch (error) {
    return Promise.reject(error);
  }
}

function getAllAppList() {
  return call('getAllAppList');
}

function getMultiAppInfo(query) {
  return call('getMultiAppInfo', query);
}

function getAppVersion(appName, regPath) {
  return call('getAppVersion', appName, regPath);
}

function getAppsFolderInfo() {
  return call('getAppsFolderInfo');
}

function getDeviceId() {
  return call('getDeviceId');
}

function getProductName() {
  return call('getProductName');
}

function getDiskCapacity(diskPath) {
  return call('getDiskCapacity', diskPath);
}

function startApp(appName) {
  return call('startApp', appName);
}

function listApps(options) {
  let hidden;
  try {
    ({ hidden } = readListOptions(options));
  } catch (error) {
    return Promise.reject(error);
  }
  return call('listApps', hidden);
}

module.exports = {
  getAllAppList,
  getMultiAppInfo,
  getAppVersion,
  getAppsFolderInfo,
  getDeviceId,
  getProductName,
  getDiskCapacity,
  startApp,
  installApp,
  uninstallApp,
  listApps,
};
