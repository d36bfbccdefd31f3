'use strict';
// The promise forms beside the synchronous ones, over a registry of 3,000
// Uninstall subkeys: for a 3,000-key getAllAppList, a 20-name
// getMultiAppInfo and a lookup of a name that is not installed, the sync
// call's time, the promise form's time to result, and the event loop's delay
// while the promise is awaited (perf_hooks.monitorEventLoopDelay, max and
// p99), side by side; first calls (a fresh process, its worker not made yet)
// and warm ones. Then startApp of an application found last in that registry,
// with a timer ticking meanwhile, and how long terminating a worker thread
// takes with a query in flight.
//
//   npm run bench:promises        Windows build under Wine (scripts/wine/bench.sh promises)
//   npm run bench:promises:host   host build on the stand-in
// Env: HELLO_BENCH_RUNS (default 15).
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { performance, monitorEventLoopDelay } = require('node:perf_hooks');
const { Worker } = require('node:worker_threads');
const machine = require('../test/support/machine');
const { isWindows } = require('../test/support/addon');
const { inventoryKeys, inventoryQuery } = require('./support/inventory');

const repo = path.join(__dirname, '..');
const RUNS = Number(process.env.HELLO_BENCH_RUNS) || 15;
const ms = (value) => `${value.toFixed(1).padStart(7)} ms`;
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// A first call in this process is a cold one: run as `promises.js --first NAME`.
const firstOnly = process.argv.indexOf('--first');
if (firstOnly > 0) {
  machine.attach();
  const hello = require(repo);
  const { name, tag } = JSON.parse(process.argv[firstOnly + 1]);
  const [call] = cases(hello, tag).filter((c) => c.name === name);
  awaited(() => call.promise()).then(({ ms: took, max, p99 }) => {
    const start = performance.now();
    call.sync();
    console.log(JSON.stringify({ promise: took, max, p99, sync: performance.now() - start }));
  });
  return;
}

function cases(hello, tag) {
  const query = inventoryQuery(tag);
  const missing = `${tag} not installed`;
  return [
    { name: 'getAllAppList (3,000 keys)', sync: () => hello.getAllAppList(), promise: () => hello.promises.getAllAppList() },
    { name: 'getMultiAppInfo (20 names)', sync: () => hello.getMultiAppInfo(query), promise: () => hello.promises.getMultiAppInfo(query) },
    { name: 'getAppVersion (not installed)', sync: () => hello.getAppVersion(missing, ''), promise: () => hello.promises.getAppVersion(missing, '') },
  ];
}

// Time to result of a promise and the event loop's delay meanwhile.
async function awaited(run) {
  const histogram = monitorEventLoopDelay({ resolution: 1 });
  histogram.enable();
  const start = performance.now();
  const value = await run();
  const took = performance.now() - start;
  histogram.disable();
  return { ms: took, max: histogram.max / 1e6, p99: histogram.percentile(99) / 1e6, value };
}

// A timer asked to fire every 5 ms, counted while run() is awaited.
async function ticking(run) {
  let ticks = 0;
  let longest = 0;
  let last = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    ticks += 1;
  }, 5);
  const result = await awaited(run);
  clearInterval(timer);
  return { ...result, ticks, longest };
}

async function main() {
  machine.create();
  const hello = require(repo);
  const tag = `zzHelloPromBench${process.pid.toString(36)}x${Date.now().toString(36)}`;
  const keys = inventoryKeys(tag);
  const program = machine.addProgram('ZqxBench\\slowstart.exe');
  const startName = `${tag} zz start`;
  // Found last: the lookup scans all three locations before it.
  keys[machine.uninstallKey('machine32', `${tag}-zz-start`)] = { DisplayName: startName, DisplayIcon: `"${program}",0` };
  let t = performance.now();
  machine.setKeys(keys);
  console.log(`filled ${Object.keys(keys).length} Uninstall subkeys in ${((performance.now() - t) / 1000).toFixed(1)} s; ` +
    `${isWindows ? 'Windows build under Wine' : 'host build on the stand-in'}, ${RUNS} warm runs each, Node.js ${process.version}`);
  try {
    const list = cases(hello, tag);

    // First calls, each in a fresh process: the worker is made and loads the module.
    const first = {};
    for (const c of list) {
      const run = spawnSync(process.execPath, [__filename, '--first', JSON.stringify({ name: c.name, tag })],
        { encoding: 'utf8', env: process.env, timeout: 300000 });
      const line = run.stdout.trim().split('\n').pop();
      first[c.name] = run.status === 0 && line ? JSON.parse(line) : null;
      if (!first[c.name]) console.log(`first call of ${c.name} failed: ${run.stderr}`);
    }

    // Warm: sync and promise in turn.
    const warm = Object.fromEntries(list.map((c) => [c.name, { sync: [], promise: [], monitored: [], max: [], p99: [] }]));
    for (let run = 0; run <= RUNS; run++) {
      for (const c of list) {
        t = performance.now();
        const expected = c.sync();
        const syncMs = performance.now() - t;
        // Timed alone, then again under the 1 ms delay monitor, which itself
        // costs the call a little.
        t = performance.now();
        const value = await c.promise();
        const promiseMs = performance.now() - t;
        const got = await awaited(c.promise);
        for (const v of [value, got.value]) {
          if (JSON.stringify(v) !== JSON.stringify(expected)) throw new Error(`${c.name}: the promise form gave another result`);
        }
        if (run === 0) continue; // warms up
        const w = warm[c.name];
        w.sync.push(syncMs);
        w.promise.push(promiseMs);
        w.monitored.push(got.ms);
        w.max.push(got.max);
        w.p99.push(got.p99);
      }
    }

    console.log();
    console.log(`${''.padEnd(30)} ${'sync call'.padStart(10)} ${'promise'.padStart(10)}  ratio  ${'loop delay while awaited'.padStart(26)}`);
    console.log(`${''.padEnd(30)} ${''.padStart(10)} ${'to result'.padStart(10)}         ${'max'.padStart(12)} ${'p99'.padStart(10)}`);
    console.log('(warm: medians of the times and of p99, max of the worst run; the delay is measured on a second call of each run,\n' +
      ' under monitorEventLoopDelay at 1 ms resolution; the sync call blocks the loop for all of its time)');
    const verdicts = [];
    for (const c of list) {
      const w = warm[c.name];
      const f = first[c.name];
      const row = (label, sync, promise, max, p99) => console.log(`${label.padEnd(30)} ${ms(sync)} ${ms(promise)}  ${(promise / sync).toFixed(2).padStart(4)}x  ${ms(max).padStart(12)} ${ms(p99)}`);
      console.log(c.name);
      // Warm: medians of the times and of p99; max is the worst run's.
      row('  warm', median(w.sync), median(w.promise), Math.max(...w.max), median(w.p99));
      console.log(`${''.padEnd(30)} max delay per run: median ${median(w.max).toFixed(1)} ms, ` +
        `${w.max.filter((x) => x > 20).length} of ${w.max.length} runs above 20 ms; ` +
        `to result under the monitor ${median(w.monitored).toFixed(1)} ms`);
      if (f) row('  first call (new process)', f.sync, f.promise, f.max, f.p99);
      if (c.name !== 'getAppVersion (not installed)') {
        verdicts.push([`${c.name}: warm time to result <= 1.2x sync`, median(w.promise) / median(w.sync) <= 1.2]);
        verdicts.push([`${c.name}: max loop delay <= 20 ms, warm`, Math.max(...w.max) <= 20]);
        if (f) verdicts.push([`${c.name}: max loop delay <= 20 ms, first call`, f.max <= 20]);
      }
    }
    console.log();
    for (const [what, met] of verdicts) console.log(`target ${what}: ${met ? 'met' : 'NOT met'}`);

    // startApp of the application found last, a timer ticking meanwhile.
    console.log();
    if (!isWindows) machine.setAppsFolder([]);
    t = performance.now();
    const syncStart = hello.startApp(startName);
    const syncStartMs = performance.now() - t;
    const starts = [];
    for (let run = 0; run < 5; run++) starts.push(await ticking(() => hello.promises.startApp(startName)));
    let held = null;
    if (!isWindows) {
      // The stand-in's prompt held for a second, as a user would take to answer.
      const prompt = machine.holdElevationPrompt();
      setTimeout(() => prompt.answer(''), 1000);
      held = await ticking(() => hello.promises.startApp(startName));
    }
    console.log(`startApp of the application found last (${program}):`);
    console.log(`  sync call ${ms(syncStartMs)} (${syncStart}), the loop blocked throughout`);
    const worst = starts.reduce((a, b) => (b.max > a.max ? b : a));
    console.log(`  promise   ${ms(median(starts.map((s) => s.ms)))} to result (median of 5, ${starts.map((s) => s.value).join(' ')}); ` +
      `loop delay max ${ms(worst.max).trim()}, p99 ${ms(median(starts.map((s) => s.p99))).trim()}; ` +
      `a 5 ms timer fired ${worst.ticks} times in the slowest run's ${worst.ms.toFixed(0)} ms, longest gap ${worst.longest.toFixed(1)} ms`);
    if (held) {
      console.log(`  promise, prompt held 1 s: ${ms(held.ms).trim()} to result (${held.value}); loop delay max ${ms(held.max).trim()}; ` +
        `the timer fired ${held.ticks} times, longest gap ${held.longest.toFixed(1)} ms`);
    }

    // Teardown: a worker thread of the client terminated with its query in flight.
    console.log();
    const syncList = median(warm[list[0].name].sync);
    const terminations = [];
    for (let run = 0; run < 5; run++) terminations.push(await terminateInFlight(syncList / 2));
    console.log(`terminating a worker thread with a getAllAppList in flight (terminated ${(syncList / 2).toFixed(0)} ms in): ` +
      `${terminations.map((x) => x.toFixed(0)).join(', ')} ms (median ${median(terminations).toFixed(0)} ms)`);
    if (!isWindows) {
      const prompt = machine.holdElevationPrompt();
      setTimeout(() => prompt.answer(''), 1000);
      const took = await terminateInFlight(100, ['startApp', [startName]]);
      console.log(`  with a startApp held at its prompt, answered after 1 s: ${took.toFixed(0)} ms ` +
        '(a thread inside a native call cannot be stopped: the teardown waits for it)');
    }
  } finally {
    t = performance.now();
    machine.deleteKeys(Object.keys(keys));
    console.log(`removed the subkeys in ${((performance.now() - t) / 1000).toFixed(1)} s`);
  }
}

// A worker thread that asks one promise form and is terminated waitMs later;
// gives how long the termination took.
async function terminateInFlight(waitMs, [name, args] = ['getAllAppList', []]) {
  const worker = new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const { promises } = require(workerData.repo);
    promises[workerData.name](...workerData.args);
    parentPort.postMessage('asked');
  `, { eval: true, workerData: { repo, name, args } });
  await new Promise((resolve) => worker.once('message', resolve));
  await new Promise((resolve) => setTimeout(resolve, waitMs));
  const start = performance.now();
  await worker.terminate();
  return performance.now() - start;
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
