'use strict';
// A client whose worker threads ask the promise forms and are terminated with
// their promises in flight (test/promises.test.js runs it in a process of its
// own). argv[2]: the calls each worker makes, as JSON [[name, args], ...].
// Prints one JSON line: what settled in each round, the thread count before
// and after (Linux), and whether this thread's own promises still answer.
const fs = require('node:fs');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const machine = require('../machine');

machine.attach();
const repo = path.join(__dirname, '..', '..', '..');
const hello = require(repo);
const records = [];
hello.initLogger((file, level, text) => records.push(text));

const threads = () => (process.platform === 'linux' ? fs.readdirSync('/proc/self/task').length : null);
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const ASK = `
const { parentPort, workerData } = require('node:worker_threads');
const { promises } = require(${JSON.stringify(repo)});
for (const [name, args] of workerData) promises[name](...args).then(() => parentPort.postMessage('settled'));
parentPort.postMessage('asked');
`;

// One worker thread of the client: asks, waits as told, is terminated.
async function client(calls, wait) {
  const worker = new Worker(ASK, { eval: true, workerData: calls });
  let settled = 0;
  const asked = new Promise((resolve) => {
    worker.on('message', (m) => {
      if (m === 'settled') settled += 1;
      else resolve();
    });
  });
  await asked;
  await wait();
  const start = performance.now();
  await worker.terminate();
  return { settled, terminateMs: performance.now() - start };
}

(async () => {
  const calls = JSON.parse(process.argv[2]);
  await hello.promises.getDeviceId(); // this thread's own query worker, made once
  const baseline = threads();
  const rounds = [];
  for (let round = 0; round < 12; round++) {
    rounds.push(await client(calls, () => delay(round % 4 === 0 ? 0 : round * 2)));
  }
  let held = null;
  if (process.platform !== 'win32') {
    // A query inside its native call when its thread is terminated: the
    // teardown waits for that call, here held for 200 ms.
    const folder = machine.holdAppsFolder();
    const before = records.length;
    held = await client([['getAppsFolderInfo', []]], async () => {
      while (!records.slice(before).some((t) => t.includes('enter GetAppsFolderInfo'))) await delay(5);
      setTimeout(() => folder.answer([['Zqx Held', 'Zqx.Held!App']]), 200);
    });
  }
  await delay(50);
  const after = threads();
  const list = await hello.promises.getAllAppList();
  const same = JSON.stringify(list) === JSON.stringify(hello.getAllAppList());
  console.log(JSON.stringify({ rounds, held, baseline, after, same }));
})();
