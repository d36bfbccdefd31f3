'use strict';
// Stress of several environments at once: the module in the main thread and in
// three worker threads, each making install and uninstall requests, queries,
// initLogger calls and log records, while workers are terminated at random
// points and started again. Every environment that survives a round checks
// that each of its outcomes arrived exactly once; the main thread checks its
// own at the end. A round that takes too long counts as a hang.
//
//   node bench/environments-stress.js [--rounds 50] [--seed N]
//   HELLO_ADDON_PATH=<addon.node> ... for another build (the Wine run sets it,
//   with PREBUILDS_ONLY=1 so that the package's promise forms load the same one)
//
// The promise forms of the package (whose worker threads load the module too)
// take part when the package entry loads; each of their promises must settle.
//
// Prints the rounds, requests, outcomes, terminations and log records; exits
// non-zero on a lost or repeated outcome, a worker error or a hang.
const { Worker } = require('node:worker_threads');
const path = require('node:path');
const machine = require('../test/support/machine');
const { addonPath, isWindows, load } = require('../test/support/addon');

const repo = path.join(__dirname, '..');
function promiseForms() {
  try {
    return require(repo).promises;
  } catch {
    return null;
  }
}

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}
const rounds = option('rounds', 50);
let seed = option('seed', Date.now() % 100000);
const firstSeed = seed;
// A small deterministic generator, so that a failing run can be repeated.
function random() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
const roundLimitMs = isWindows ? 120000 : 60000;

machine.create();
// Installers: one that ends at once, one that takes a while (so that a
// termination finds it in flight).
const quick = machine.addRegistryProgram('hello-stress-setup-quick', []);
const slow = machine.addRegistryProgram('hello-stress-setup-slow', [{ wait: isWindows ? 2000 : 400 }]);
// Program runs are costly under Wine: fewer of them there.
const programShare = isWindows ? 0.1 : 0.3;

const workerBody = `
const { parentPort, workerData } = require('node:worker_threads');
const addon = require(workerData.addon);
let promises = null;
try { promises = require(workerData.repo).promises; } catch {}
let seed = workerData.seed;
const random = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
const counts = new Map();
let records = 0;
let pending = 0;
let promised = 0;
const ops = 20 + Math.floor(random() * 20);
function request(id) {
  counts.set(id, 0);
  pending++;
  const done = () => { counts.set(id, counts.get(id) + 1); pending--; };
  const r = random();
  if (r < workerData.programShare) {
    addon.runInstallAsyncWorker(done, random() < 0.5 ? workerData.quick : workerData.slow, 'Hello Stress ' + id, '');
  } else if (r < 0.65) {
    addon.runInstallAsyncWorker(done, '', 'Hello Stress ' + id, '');
  } else {
    addon.runUninstallAsyncWorker(done, 'Hello Stress Nobody ' + id, '');
  }
}
(async () => {
  for (let i = 0; i < ops; i++) {
    const r = random();
    if (r < 0.4) request(workerData.tag + '.' + i);
    else if (r < 0.55) addon.initLogger(() => { records++; });
    else if (r < 0.7) addon.getDiskCapacity('C:');
    else if (r < 0.8) addon.getAppVersion('Hello Stress Nobody', '');
    else if (r < 0.85) addon.getAllAppList();
    else if (r < 0.9 && promises) {
      const id = workerData.tag + '.p' + i;
      counts.set(id, 0);
      pending++;
      promised++;
      promises.getAppVersion('Hello Stress Nobody', '').then(() => { counts.set(id, counts.get(id) + 1); pending--; });
    } else await new Promise((resolve) => setTimeout(resolve, random() * 20));
  }
  while (pending > 0) await new Promise((resolve) => setTimeout(resolve, 10));
  // A repeated outcome would come late: give it the time to.
  await new Promise((resolve) => setTimeout(resolve, 50));
  const wrong = [...counts].filter(([, n]) => n !== 1);
  parentPort.postMessage({ requests: counts.size - promised, promised, wrong, records });
})();
`;

const addon = load();
const promises = promiseForms();
const mainCounts = new Map();
let mainPending = 0;
let mainRecords = 0;
const totals = { promises: 0, workerPromises: 0, requests: 0, workerRequests: 0, terminations: 0, completedWorkers: 0, programRequests: 0 };
const failures = [];

function mainRequest(id) {
  mainCounts.set(id, 0);
  mainPending++;
  totals.requests++;
  const done = () => { mainCounts.set(id, mainCounts.get(id) + 1); mainPending--; };
  const r = random();
  if (r < programShare) {
    totals.programRequests++;
    addon.runInstallAsyncWorker(done, random() < 0.5 ? quick : slow, `Hello Stress ${id}`, '');
  } else if (r < 0.65) {
    addon.runInstallAsyncWorker(done, '', `Hello Stress ${id}`, '');
  } else {
    addon.runUninstallAsyncWorker(done, `Hello Stress Nobody ${id}`, '');
  }
}

function runWorker(tag) {
  const worker = new Worker(workerBody, {
    eval: true,
    workerData: { addon: addonPath, repo, quick, slow, programShare, tag, seed: Math.floor(random() * 1e9) },
  });
  let summary = null;
  let exited = false;
  worker.on('message', (m) => { summary = m; });
  worker.on('error', (e) => failures.push(`${tag}: ${e && e.stack ? e.stack : e}`));
  const done = new Promise((resolve) => worker.once('exit', () => { exited = true; resolve(); }));
  const stopAt = random() < 0.6 ? random() * (isWindows ? 1500 : 300) : null;
  if (stopAt !== null) {
    setTimeout(() => {
      if (exited || summary) return;
      totals.terminations++;
      worker.terminate();
    }, stopAt);
  }
  return done.then(() => {
    if (!summary) return;  // terminated: its outcomes went with it
    totals.completedWorkers++;
    totals.workerRequests += summary.requests;
    totals.workerPromises += summary.promised;
    if (summary.wrong.length > 0) failures.push(`${tag}: outcomes not delivered once: ${JSON.stringify(summary.wrong)}`);
  });
}

async function main() {
  const started = Date.now();
  addon.initLogger(() => { mainRecords++; });
  for (let round = 0; round < rounds; round++) {
    const roundStart = Date.now();
    const watchdog = setTimeout(() => {
      console.log(`HANG: round ${round} did not end within ${roundLimitMs} ms (seed ${firstSeed})`);
      process.exit(2);
    }, roundLimitMs);
    const workers = [0, 1, 2].map((slot) => runWorker(`r${round}w${slot}`));
    for (let i = 0; i < 10; i++) {
      const r = random();
      if (r < 0.5) mainRequest(`r${round}m${i}`);
      else if (r < 0.6) addon.initLogger(() => { mainRecords++; });
      else if (r < 0.7) addon.getDiskCapacity('C:');
      else if (r < 0.8 && promises) {
        const id = `r${round}p${i}`;
        mainCounts.set(id, 0);
        mainPending++;
        totals.promises++;
        promises.getDiskCapacity('C:').then(() => { mainCounts.set(id, mainCounts.get(id) + 1); mainPending--; });
      } else addon.getMultiAppInfo({ 'Hello Stress Nobody': '' });
      await new Promise((resolve) => setTimeout(resolve, random() * 30));
    }
    await Promise.all(workers);
    clearTimeout(watchdog);
    if (process.env.HELLO_STRESS_VERBOSE) console.log(`round ${round + 1}: ${Date.now() - roundStart} ms`);
  }
  const deadline = Date.now() + roundLimitMs;
  while (mainPending > 0 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
  await new Promise((resolve) => setTimeout(resolve, 100));
  const wrong = [...mainCounts].filter(([, n]) => n !== 1);
  if (wrong.length > 0) failures.push(`main: outcomes not delivered once: ${JSON.stringify(wrong.slice(0, 10))} (${wrong.length})`);

  console.log(`${isWindows ? 'Windows build' : 'host build'}: ${addonPath}, seed ${firstSeed}`);
  console.log(`rounds: ${rounds}`);
  console.log(`requests: ${totals.requests + totals.workerRequests} checked (${totals.requests} main, ` +
    `${totals.workerRequests} in ${totals.completedWorkers} surviving workers; ${totals.programRequests} main requests ran an installer)`);
  console.log(promises ? `promise calls: ${totals.promises + totals.workerPromises} checked (${totals.promises} main, ` +
    `${totals.workerPromises} in surviving workers)`
    : 'promise forms: not loaded (the package entry did not load)');
  console.log(`workers started: ${rounds * 3}, terminated: ${totals.terminations}`);
  console.log(`main log records: ${mainRecords}`);
  console.log(`elapsed: ${((Date.now() - started) / 1000).toFixed(1)} s`);
  if (failures.length > 0) {
    console.log(`FAILED:\n${failures.join('\n')}`);
    process.exitCode = 1;
  } else {
    console.log('every surviving environment had each outcome exactly once');
  }
  machine.removeAddedKeys();
  // Installers started by terminated workers still run for a moment; under
  // Windows their folder cannot be removed before they end.
  await new Promise((resolve) => setTimeout(resolve, isWindows ? 4000 : 600));
}

main();
