'use strict';
// The worker threads of lib/pool.js. A worker is started from source text,
// not from a file: inside an Electron app.asar the package's JavaScript files
// are not files a new thread can be sure to read, and nothing of the promise
// forms may depend on where they live. The text is that of workerMain below,
// which V8 keeps in memory; the worker loads the module by the absolute path
// the package loaded (in app.asar.unpacked when the app is packed).
const { Worker } = require('node:worker_threads');
const { NATIVE, PROMISE_FORMS } = require('./names');

// What a worker is asked to call: every promise form that has a native twin.
const CALLS = PROMISE_FORMS.filter((name) => NATIVE.includes(name));

// Runs in the worker: makes the synchronous call it is sent, one at a time,
// and answers with its result. Its records reach the log callback as those
// of any other thread do. It may use nothing from this file's scope.
function workerMain() {
  const { parentPort, workerData } = require('node:worker_threads');

  // The file the package loaded.
  const hello = require(workerData.addonFile);

  // Each call is its native twin's; the query of getMultiAppInfo comes as
  // the calling thread read it: its names and hints in its order, made an
  // object without a prototype, so that any name is an own property.
  const calls = Object.fromEntries(
    workerData.calls.map((name) => [name, (...args) => hello[name](...args)]));
  // The companion module's listing, loaded on the first call.
  calls.listApps = (hidden) => require(workerData.companionFile).listApps(hidden);
  calls.getMultiAppInfo = (entries) => {
    const query = Object.create(null);
    for (const [name, hint] of entries) query[name] = hint;
    return hello.getMultiAppInfo(query);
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
  return new Worker(SOURCE, { ...options, workerData: { ...options.workerData, calls: CALLS }, eval: true });
}

module.exports = { startWorker, SOURCE };
