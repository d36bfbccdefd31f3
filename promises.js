'use strict';
// Promise forms of the module's queries and actions, as fs.promises is of fs:
// the synchronous form's name, arguments and result, with the work off the
// calling thread. The native module's export table is fixed, so the work runs
// in worker threads of the package (lib/pool.js), each making the synchronous
// call on the same addon.node; installs and uninstalls already run on
// threads of the module and only take the shape of a promise
// (lib/requests.js), and runInstaller and runUninstaller are promises already
// (lib/installer.js).
//
// Arguments are read and checked here, on the calling thread, before anything
// is queued: a bad one gives a promise rejected at once with the TypeError the
// synchronous form throws for it.
const { file: addonFile } = require('./lib/addon');
const { installApp, uninstallApp } = require('./lib/requests');
const { runInstaller, runUninstaller } = require('./lib/installer');
const { Pool } = require('./lib/pool');
const { readListOptions } = require('./lib/apps');
const { companionFile } = require('./lib/companion');

// The workers load the very addon.node that the package loaded, and the
// companion module beside it.
const workerData = () => ({ addonFile, companionFile: companionFile() });

// Queries take turns on two workers, so that a quick one need not wait behind
// a long list. Starts have two workers of their own, so that a start waiting
// minutes for its elevation prompt holds up no query and not the next start;
// further starts wait in order. A worker is a whole Node.js environment, some
// megabytes (one per start ran a burst of them out of memory), and more start
// workers would only compete with the queries for the registry. An idle
// start worker stays two seconds for the next start, then ends.
let queries = null;
let starts = null;
function queryPool() {
  if (queries === null) queries = new Pool('queries', { size: 2, keepIdle: 2, workerData });
  return queries;
}
function startPool() {
  if (starts === null) starts = new Pool('starts', { size: 2, keepIdle: 1, idleMs: 2000, workerData });
  return starts;
}

// The host's own errors for the arguments the synchronous forms refuse.
const stringExpected = () => new TypeError('A string was expected');
const notAnObject = () => new TypeError('Cannot convert undefined or null to object');

function readString(value) {
  if (typeof value !== 'string') throw stringExpected();
  return value;
}

// What getMultiAppInfo reads of its query: the object coercion, every
// enumerable string-keyed name of it and its prototypes, then each value,
// which must be a string.
function readQuery(query) {
  if (query === undefined || query === null) throw notAnObject();
  const object = Object(query);
  const names = [];
  for (const name in object) names.push(name);
  return names.map((name) => [name, readString(object[name])]);
}

// Runs read() at once and queues the call only when it gave the arguments.
function queued(call, read) {
  let args;
  try {
    args = read();
  } catch (error) {
    return Promise.reject(error);
  }
  return queryPool().run(call, args);
}

function getAllAppList() {
  return queued('getAllAppList', () => []);
}

function getMultiAppInfo(query) {
  return queued('getMultiAppInfo', () => [readQuery(query)]);
}

function getAppVersion(appName, regPath) {
  return queued('getAppVersion', () => [readString(appName), readString(regPath)]);
}

function getAppsFolderInfo() {
  return queued('getAppsFolderInfo', () => []);
}

function getDeviceId() {
  return queued('getDeviceId', () => []);
}

function getProductName() {
  return queued('getProductName', () => []);
}

function getDiskCapacity(diskPath) {
  return queued('getDiskCapacity', () => [readString(diskPath)]);
}

function listApps(options) {
  return queued('listApps', () => [readListOptions(options).hidden]);
}

function startApp(appName) {
  // As the synchronous form: no string, no start.
  if (typeof appName !== 'string') return Promise.resolve(null);
  return startPool().run('startApp', [appName]);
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
  runInstaller,
  runUninstaller,
};
