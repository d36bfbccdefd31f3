'use strict';
// The worker threads of lib/pool.js. A worker is started from source text,
// not from a file: inside an Electron app.asar the package's JavaScript files
// are not files a new thread can be sure to read, and nothing of the promise
// forms may depend on where they live. The text is that of workerMain below,
// which V8 keeps in memory; the worker loads the module by the absolute path
// the package loaded (in app.asar.unpacked when the app is packed).
const { Worker } = require('node:worker_threads');

// Runs in the worker: makes the synchronous call it is sent, one at a time,
// and answers with its result. Its records reach the log callback as those
// of any other thread do. It may use nothing from this file's scope.
function workerMain() {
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
}

const SOURCE = `'use strict';\n(${workerMain})();\n`;

// A new worker with the given options (workerData, name, execArgv...).
function startWorker(options) {
  return new Worker(SOURCE, { ...options, eval: true });
}

module.exports = { startWorker, SOURCE };
