'use strict';
// A worker of lib/pool.js: makes the synchronous call it is sent, one at a
// time, and answers with its result. Its records reach the log callback as
// those of any other thread do.
const { parentPort, workerData } = require('node:worker_threads');

// The file the package loaded.
const hello = require(workerData.addonFile);

const calls = {
  getAllAppList: () => hello.getAllAppList(),
  getAppsFolderInfo: () => hello.getAppsFolderInfo(),
  getDeviceId: () => hello.getDeviceId(),
  getProductName: () => hello.getProductName(),
  getDiskCapacity: (diskPath) => hello.getDiskCapacity(diskPath),
  getAppVersion: (appName, regPath) => hello.getAppVersion(appName, regPath),
  // The query's names and hints as the calling thread read them, in its
  // order; no prototype, so that any name is an own property.
  getMultiAppInfo: (entries) => {
    const query = Object.create(null);
    for (const [name, hint] of entries) query[name] = hint;
    return hello.getMultiAppInfo(query);
  },
  startApp: (appName) => hello.startApp(appName),
};

parentPort.on('message', ({ id, call, args }) => {
  let reply;
  try {
    reply = { id, ok: true, value: calls[call](...args) };
  } catch (error) {
    reply = { id, ok: false, error };
  }
  parentPort.postMessage(reply);
});
