'use strict';
// A worker of lib/pool.js: makes the synchronous call it is sent, one at a
// time, and answers with its result. Its records reach the log callback as
// those of any other thread do.
const { parentPort, workerData } = require('node:worker_threads');
const { NATIVE, PROMISE_FORMS } = require('./names');

// The file the package loaded.
const hello = require(workerData.addonFile);

// Every promise form with a native twin makes that same call; the query of
// getMultiAppInfo arrives as the calling thread read it.
const calls = Object.fromEntries(
  PROMISE_FORMS.filter((name) => NATIVE.includes(name)).map((name) => [name, (...args) => hello[name](...args)]));
// The query's names and hints as the calling thread read them, in its order;
// no prototype, so that any name is an own property.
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
