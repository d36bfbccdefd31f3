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

const { promiseThreads } = require(path.join(repo, 'lib', 'companion'));

const threads = () => (process.platform === 'linux' ? fs.readdirSync('/proc/self/task').length : null);
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Until the package's threads have ended (an idle one waits a little for the
// next call), at most 2 s.
async function threadsEnded() {
  for (let waited = 0; waited < 2000; waited += 10) {
    const { queries, starts, readers } = promiseThreads();
    if (queries + starts + readers === 0) return;
    await delay(10);
  }
}

const ASK = `
const { parentPort, workerData } = require('node:worker_threads');
const { promises } = require(${JSON.stringify(repo)});
for (const [name, args] of workerData) promises[name](...args).then(() => parentPort.postMessage('settled'));
parentPort.postMessage('asked');
`;

// One worker thread of the client: asks, waits as told (wait is given a
// promise of the worker's first settled answer), is terminated.
async function client(calls, wait) {
  const worker = new Worker(ASK, { eval: true, workerData: calls });
  let settled = 0;
  let firstSettled;
  const first = new Promise((resolve) => { firstSettled = resolve; });
  const asked = new Promise((resolve) => {
    worker.on('message', (m) => {
      if (m === 'settled') {
        settled += 1;
        firstSettled();
      } else {
        resolve();
      }
    });
  });
  await asked;
  await wait(first);
  const start = performance.now();
  await worker.terminate();
  return { settled, terminateMs: performance.now() - start };
}

(async () => {
  const calls = JSON.parse(process.argv[2]);
  await hello.promises.getDeviceId(); // the companion module loaded, its pools made
  await threadsEnded();
  const baseline = threads();
  const rounds = [];
  for (let round = 0; round < 12; round++) {
    rounds.push(await client(calls, () => delay(round % 4 === 0 ? 0 : round * 2)));
  }
  let held = null;
  let building = null;
  if (process.platform !== 'win32') {
    // An answer of 40,000 rows is built over many turns of the worker's
    // loop: the worker is terminated as soon as the native listing's last
    // record ("total app number found") reaches this thread, while its
    // answer is half built (the same answer in a worker left alone shows how
    // long building takes after that record: buildMs).
    const rows = Array.from({ length: 40000 }, (_, i) => [`Zqx Row ${i}`, `Zqx.Row${i}!App`]);
    machine.setAppsFolder(rows);
    const answerAfterListing = async (terminate) => {
      const before = records.length;
      let sinceListed = 0;
      const result = await client([['getAppsFolderInfo', []]], async (first) => {
        while (!records.slice(before).some((t) => t.includes('total app number found: 40000'))) await delay(0);
        const listedAt = performance.now();
        if (!terminate) await first;
        sinceListed = performance.now() - listedAt;
      });
      return { ...result, sinceListed };
    };
    const whole = await answerAfterListing(false);
    const cut = await answerAfterListing(true);
    machine.setAppsFolder([]);
    building = { buildMs: whole.sinceListed, settled: cut.settled, wholeSettled: whole.settled };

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
  await threadsEnded();
  const after = threads();
  const list = await hello.promises.getAllAppList();
  const same = JSON.stringify(list) === JSON.stringify(hello.getAllAppList());
  console.log(JSON.stringify({ rounds, held, building, baseline, after, same }));
})();
