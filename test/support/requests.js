'use strict';
// Install and uninstall requests as the tests make them: each keeps every
// call its own callback received.

// run(callback) makes the call and returns its acknowledgement.
function request(run) {
  const calls = [];
  let settle;
  const outcome = new Promise((resolve) => { settle = resolve; });
  const ack = run((...args) => {
    calls.push(args);
    settle(args[1]);
  });
  return { ack, calls, outcome };
}

function install(addon, installPath, appName, regPath = '') {
  return request((callback) => addon.runInstallAsyncWorker(callback, installPath, appName, regPath));
}

function uninstall(addon, appName, regPath = '') {
  return request((callback) => addon.runUninstallAsyncWorker(callback, appName, regPath));
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until the log holds count records matching every fragment (records
// from worker threads arrive through a queue of their own).
async function logged(log, count, ...fragments) {
  return loggedWhere(log, count, (r) => fragments.every((f) => r.text.includes(f)));
}

// The same for the records that match(record) accepts.
async function loggedWhere(log, count, match) {
  const found = () => log.records.filter(match);
  for (let i = 0; i < 400 && found().length < count; i++) await delay(25);
  return found();
}

// Waits until the thread-safe functions of count requests of one worker have
// been finalized: after that none of their callbacks can be called again.
async function finalized(log, file, count) {
  const mine = () => log.records.filter((r) => r.file === file && r.text.endsWith(' last tsfn destroyed'));
  for (let i = 0; i < 400 && mine().length < count; i++) await delay(25);
  return mine();
}

module.exports = { request, install, uninstall, delay, logged, loggedWhere, finalized };
