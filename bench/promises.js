'use strict';
// The promise forms beside the synchronous ones, over a registry of 3,000
// Uninstall subkeys. First calls: each form's first call in a fresh process,
// the promise form's time to result beside the synchronous call's time, each
// in a process of its own (medians of HELLO_BENCH_FIRST_RUNS processes), over
// the 150 subkeys of a typical machine and then over the 3,000.
// Warm: for a 3,000-key getAllAppList, a 20-name getMultiAppInfo and a lookup
// of a name that is not installed, the sync call's time, the promise form's
// time to result, and the event loop's delay while the promise is awaited
// (perf_hooks.monitorEventLoopDelay, max and p99), side by side. Then, in a
// fresh process, the resident memory after every promise form has been called
// once and all have settled, against the same process after the synchronous
// forms, and the threads left 3 s after; 1,000 query promises at once, each
// checked against the synchronous answer, with the event loop's delay
// meanwhile; startApp of an application found last in that registry, with a
// timer ticking meanwhile, and how long terminating a worker thread takes
// with a query in flight.
//
//   npm run bench:promises        Windows build under Wine (scripts/wine/bench.sh promises)
//   npm run bench:promises:host   host build on the stand-in
// Env: HELLO_BENCH_RUNS (default 15), HELLO_BENCH_FIRST_RUNS (default 5),
// HELLO_BENCH_ONLY=resident (the memory and threads alone), =burst (the
// 1,000-query bursts alone), =first (the first calls alone).
const path = require('node:path');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');
const { performance, monitorEventLoopDelay, PerformanceObserver } = require('node:perf_hooks');
const { isDeepStrictEqual } = require('node:util');
const { Worker } = require('node:worker_threads');
const v8 = require('node:v8');
const vm = require('node:vm');
const machine = require('../test/support/machine');
const { isWindows } = require('../test/support/addon');
const { COUNTS, TYPICAL, inventoryKeys, inventoryQuery } = require('./support/inventory');

const repo = path.join(__dirname, '..');
const RUNS = Number(process.env.HELLO_BENCH_RUNS) || 15;
const FIRST_RUNS = Number(process.env.HELLO_BENCH_FIRST_RUNS) || 5;
// HELLO_BENCH_ONLY=resident: the memory and threads alone; =burst: the
// 1,000-query bursts alone; =first: the first calls alone.
const ONLY_FIRST = process.env.HELLO_BENCH_ONLY === 'first';
const ONLY_RESIDENT = process.env.HELLO_BENCH_ONLY === 'resident';
const ONLY_BURST = process.env.HELLO_BENCH_ONLY === 'burst';
const ms = (value) => `${value.toFixed(1).padStart(7)} ms`;
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// The threads of this process as the system counts them (Linux), and those
// the package's promise forms have running, where it can tell.
function threadCounts() {
  let system = null;
  if (process.platform === 'linux') system = fs.readdirSync('/proc/self/task').length;
  let pools = null;
  try {
    const { promiseThreads } = require('../lib/companion');
    if (typeof promiseThreads === 'function') pools = promiseThreads();
  } catch {
    // A package without native promise forms has none to count.
  }
  return { system, pools };
}

// Children: `--first MODE JSON` times the first call of one form in this
// process (MODE sync or promise); `--resident JSON` calls every form once,
// sync then promise, and reports the memory and the threads; `--pace JSON`
// times one form's sync call, warm, on the processor the child is pinned to;
// `--require` times the package's load and the native modules' opening in it.
const childMode = ['--first', '--resident', '--pace', '--require'].find((flag) => process.argv.includes(flag));
if (childMode === '--require') {
  machine.attach();
  const opened = {};
  const dlopen = process.dlopen;
  process.dlopen = function timed(module, file, ...rest) {
    const start = performance.now();
    try {
      return dlopen.call(this, module, file, ...rest);
    } finally {
      opened[path.basename(file)] = (opened[path.basename(file)] || 0) + performance.now() - start;
    }
  };
  const start = performance.now();
  require(repo);
  console.log(JSON.stringify({ ms: performance.now() - start, opened }));
  return;
}
if (childMode) {
  machine.attach();
  const hello = require(repo);
  const at = process.argv.indexOf(childMode);
  if (childMode === '--first') {
    const mode = process.argv[at + 1];
    const { name, tag, counts } = JSON.parse(process.argv[at + 2]);
    const form = firstForms(tag, counts).find((f) => f.name === name);
    const time = (call) => {
      const start = performance.now();
      return Promise.resolve(call()).then(() => performance.now() - start);
    };
    (async () => {
      if (mode === 'cold-sync') {
        console.log(JSON.stringify({ ms: await time(() => hello[form.call](...form.args)) }));
      } else if (mode === 'cold-promise') {
        console.log(JSON.stringify({ ms: await time(() => hello.promises[form.call](...form.args)) }));
      } else {
        // The registry and the system warmed by one synchronous call: what
        // the first promise call adds is the promise form's own.
        hello[form.call](...form.args);
        // One turn of the loop before anything is timed. The sync calls
        // never give the loop a turn and the promise must, and the first
        // turn of a process runs what V8 left for it at start-up (a
        // scavenge of 0.7 to 1.4 ms with --trace-gc), which is no form's cost.
        await new Promise((resolve) => setImmediate(resolve));
        const sync = await time(() => hello[form.call](...form.args));
        const promise = await time(() => hello.promises[form.call](...form.args));
        const syncAgain = await time(() => hello[form.call](...form.args));
        // The mean of the sync calls before and after: the least of them
        // would favour the sync call by the spread of its own runs, which for
        // a call over the registry is more than the promise form's cost.
        console.log(JSON.stringify({ sync: (sync + syncAgain) / 2, promise, step: syncAgain - sync }));
      }
    })();
  } else if (childMode === '--pace') {
    const { name, tag, counts } = JSON.parse(process.argv[at + 1]);
    const form = firstForms(tag, counts).find((f) => f.name === name);
    hello[form.call](...form.args);
    const times = [];
    for (let i = 0; i < 7; i++) {
      const start = performance.now();
      hello[form.call](...form.args);
      times.push(performance.now() - start);
    }
    console.log(JSON.stringify({ ms: median(times) }));
  } else {
    const { tag, counts, late } = JSON.parse(process.argv[at + 1]);
    residentChild(hello, tag, counts, late);
  }
  return;
}

// One call of each form for the first-call and memory figures, over the
// Uninstall subkeys of counts: nothing is started (the name of startApp is
// not installed).
function firstForms(tag, counts = COUNTS) {
  const query = inventoryQuery(tag, counts);
  const middle = String(Math.floor(counts.machine / 2)).padStart(4, '0');
  const drive = isWindows ? (process.env.SystemDrive || 'C:') : 'C:\\';
  return [
    { name: 'getAllAppList', call: 'getAllAppList', args: [] },
    { name: 'getMultiAppInfo (20 names)', call: 'getMultiAppInfo', args: [query] },
    { name: 'getAppVersion', call: 'getAppVersion', args: [`${tag} machine ${middle}`, ''] },
    { name: 'getAppsFolderInfo', call: 'getAppsFolderInfo', args: [] },
    { name: 'getDeviceId', call: 'getDeviceId', args: [] },
    { name: 'getProductName', call: 'getProductName', args: [] },
    { name: 'getDiskCapacity', call: 'getDiskCapacity', args: [drive] },
    { name: 'startApp (not installed)', call: 'startApp', args: [`${tag} not installed`] },
    { name: 'listApps', call: 'listApps', args: [] },
  ];
}

// After a collection, the least of a few readings (what the heap gives back
// shows up a little later): the resident memory, and the same less this
// thread's JavaScript heap as V8 counts it (which grows with large answers,
// whichever form made them; a worker's heap is not in it). V8 counts the
// pages it has touched where the system commits lazily (Linux), and all it
// has committed on Windows, so that there the figure less the heap can be
// larger than the figure itself.
async function rss() {
  let least = { rss: Infinity, native: Infinity };
  for (let i = 0; i < 5; i++) {
    if (global.gc) global.gc();
    await new Promise((resolve) => setTimeout(resolve, 20));
    const resident = process.memoryUsage.rss();
    const heap = v8.getHeapStatistics().total_physical_size;
    least = { rss: Math.min(least.rss, resident), native: Math.min(least.native, resident - heap) };
  }
  return least;
}

// The forms this package has (listApps came later).
function formsOf(hello, tag, counts) {
  return firstForms(tag, counts).filter((f) => typeof hello.promises[f.call] === 'function');
}

// Every form once, sync first, then the promise forms together: the memory
// right after they settled, and again 3 s after, when no thread of the
// package is left. Under Wine a thread's stack is resident whole (about a
// megabyte) and is given back a while after the thread ended, so the figure
// right after can hold threads already gone.
async function residentChild(hello, tag, counts, late) {
  const forms = formsOf(hello, tag, counts);
  // Free space moves while other processes write: a figure within 1% is the
  // same. Compared as values, kept from before: a listApps answer as JSON
  // is a 2 MB string, which V8 keeps a page of its own for after it is gone.
  const same = (f, value, want) => (f.call === 'getDiskCapacity'
    ? Math.abs(value - want) <= want / 100 : isDeepStrictEqual(value, want));
  // The synchronous forms until a round of them leaves the memory where it
  // was (within 256 KiB, at most 8 rounds), their answers dropped. Under Wine
  // the first few sync rounds of listApps each added megabytes: a figure
  // taken before the process holds still is theirs too.
  const expected = forms.map((f) => hello[f.call](...f.args));
  let before = await rss();
  for (let sync = 0; sync < 8; sync++) {
    // Held together, as Promise.all holds the promise forms' answers.
    const held = forms.map((f) => hello[f.call](...f.args));
    held.length = 0;
    await new Promise((resolve) => setTimeout(resolve, 100));
    const now = await rss();
    const still = Math.abs(now.rss - before.rss) < 262144;
    before = now;
    if (still) break;
  }
  const threadsBefore = threadCounts();
  const answers = await Promise.all(forms.map((f) => hello.promises[f.call](...f.args)));
  const settledAt = performance.now();
  const sinceSettled = (ms) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms - (performance.now() - settledAt))));
  const equal = answers.every((v, i) => same(forms[i], v, expected[i]));
  answers.length = 0;
  await new Promise((resolve) => setTimeout(resolve, 100));
  const threadsSoon = threadCounts();
  const after = await rss();
  await sinceSettled(3000);
  const threadsLater = threadCounts();
  const last = await rss();
  // V8 gives back the pages a burst of large answers left it some seconds
  // later, on its own (its memory reducer).
  if (late) await sinceSettled(15000);
  console.log(JSON.stringify({
    before, after, last, late: late ? await rss() : null, same: equal, threadsBefore, threadsSoon, threadsLater, forms: forms.map((f) => f.call),
  }));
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

// A child process of this bench; its last line of output, parsed.
// launcher: a program that runs the child's Node.js (taskset), with its own
// arguments first.
function child(args, launcher = []) {
  const [program, ...before] = launcher.length > 0 ? [...launcher, process.execPath] : [process.execPath];
  const run = spawnSync(program, [...before, ...args], { encoding: 'utf8', env: process.env, timeout: 300000 });
  if (run.error) throw run.error;
  const line = run.stdout.trim().split('\n').pop();
  if (run.status !== 0 || !line) throw new Error(`${args.join(' ')} failed: ${run.stderr}`);
  return JSON.parse(line);
}

// The package's load in a new process, and the opening of each native
// module in it (the companion module is opened with the package).
function packageLoad() {
  const loads = Array.from({ length: FIRST_RUNS }, () => child([__filename, '--require']));
  const files = Object.keys(loads[0].opened);
  console.log(`loading the package in a new process (medians of ${FIRST_RUNS}): require ${median(loads.map((l) => l.ms)).toFixed(1)} ms, ` +
    `of which opening ${files.map((f) => `${f} ${median(loads.map((l) => l.opened[f] || 0)).toFixed(1)} ms`).join(', ')}`);
}

// The first call of each form, each in a fresh process of its own, sync and
// promise alike, over the Uninstall subkeys of counts. The warmed difference
// is the median of each process's own (its promise call less the mean of
// its sync calls around it): what moves between processes, the machine's
// pace among it, falls out. Beside it, how far the two sync calls of a
// process lie apart (the median of each process's): a difference smaller
// than that is within what the same call does from one time to the next;
// and the same with its sign (the call after less the one before), which
// shows when the promise call leaves the next sync call faster or slower
// (under Wine on two processors the sync startApp after one ran about 10 ms
// faster than those before it).
function firstCalls(hello, tag, counts) {
  const total = Object.values(counts).reduce((a, b) => a + b, 0);
  console.log();
  console.log(`first call of each form over ${total.toLocaleString('en')} Uninstall subkeys, each in a new process (medians of ${FIRST_RUNS} processes each):`);
  console.log('  warmed: one sync call first, then the first promise call timed between two sync calls; the difference is the median of each process\'s');
  console.log('          promise call less the mean of its sync calls (the promise form\'s own cost); sync spread: how far its two sync calls lie apart;');
  console.log('          sync step: the sync call after the promise less the one before (negative where the call after runs faster)');
  console.log('  cold: the first call of the process, sync in one process, promise in another (the registry cold in both)');
  console.log(`${''.padEnd(30)} ${'warmed: sync'.padStart(12)} ${'promise'.padStart(10)} ${'difference'.padStart(11)} ${'sync spread'.padStart(11)} ${'sync step'.padStart(10)}   ${'cold: sync'.padStart(10)} ${'promise'.padStart(10)} ${'difference'.padStart(11)}`);
  const bound = isWindows ? 5 : 2;
  const over = [];
  for (const form of formsOf(hello, tag, counts)) {
    const what = JSON.stringify({ name: form.name, tag, counts });
    const warmed = { sync: [], promise: [], difference: [], spread: [], step: [] };
    const cold = { sync: [], promise: [] };
    for (let run = 0; run < FIRST_RUNS; run++) {
      const got = child([__filename, '--first', 'warmed', what]);
      warmed.sync.push(got.sync);
      warmed.promise.push(got.promise);
      warmed.difference.push(got.promise - got.sync);
      warmed.spread.push(Math.abs(got.step));
      warmed.step.push(got.step);
      cold.sync.push(child([__filename, '--first', 'cold-sync', what]).ms);
      cold.promise.push(child([__filename, '--first', 'cold-promise', what]).ms);
    }
    const difference = median(warmed.difference);
    console.log(`${form.name.padEnd(30)} ${ms(median(warmed.sync)).padStart(12)} ${ms(median(warmed.promise))} ${ms(difference).padStart(11)} ` +
      `${ms(median(warmed.spread)).padStart(11)} ${ms(median(warmed.step)).padStart(10)}   ` +
      `${ms(median(cold.sync)).padStart(10)} ${ms(median(cold.promise))} ${ms(median(cold.promise) - median(cold.sync)).padStart(11)}`);
    if (difference > bound) over.push(form.name);
  }
  console.log(`target warmed first call within ${bound} ms of the sync call: ${over.length === 0 ? 'met' : `NOT met (${over.join(', ')})`}`);
}

// The processors this process may run on (Linux), from its own status.
function allowedProcessors() {
  const line = fs.readFileSync('/proc/self/status', 'utf8').match(/^Cpus_allowed_list:\s*(\S+)/m);
  if (!line) return [];
  return line[1].split(',').flatMap((range) => {
    const [from, to = from] = range.split('-').map(Number);
    return Array.from({ length: to - from + 1 }, (_, i) => from + i);
  });
}

// The pace of each processor, on Linux where taskset is found: one sync
// call's warm time in a process pinned to each in turn. A promise form's
// work runs on a thread of its own, most often on another processor than its
// caller's, so a first-call difference holds the two processors' difference
// besides the form's own cost: for a form that reads the registry for
// milliseconds, more than the cost. Over the typical registry only: over
// 3,000 subkeys a listing reads on several threads, which one processor
// would run in turn.
function processorPace(tag, counts) {
  if (process.platform !== 'linux') return;
  const name = 'getAllAppList';
  const what = JSON.stringify({ name, tag, counts });
  const paces = [];
  for (const processor of allowedProcessors()) {
    try {
      paces.push({ processor, ms: child([__filename, '--pace', what], ['taskset', '-c', String(processor)]).ms });
    } catch (error) {
      console.log(`pace of each processor: not measured (taskset: ${error.code || error.message.trim().split('\n').pop()})`);
      return;
    }
  }
  if (paces.length < 2) return;
  paces.sort((a, b) => a.ms - b.ms);
  const [fastest, slowest] = [paces[0], paces[paces.length - 1]];
  console.log(`pace of each of the ${paces.length} processors: the sync ${name} warm, pinned to one (median of 7 calls): ` +
    `fastest ${fastest.ms.toFixed(1)} ms (processor ${fastest.processor}), median ${median(paces.map((p) => p.ms)).toFixed(1)} ms, ` +
    `slowest ${slowest.ms.toFixed(1)} ms (processor ${slowest.processor})`);
}

// Memory and threads: every form once, in a fresh process, over the
// Uninstall subkeys of counts. Five processes (the growth comes in steps of
// about 1 MiB under Wine, and three gave medians a step apart); the one of
// the median growth is shown. judged: the target is read off this registry's
// figure. Over 3,000 subkeys the answers themselves are megabytes, and where
// the allocators leave them moves the figure by as much either way, the sync
// forms' too (on the host a sync round after two promise rounds added 3.8 to
// 6.0 MiB, and most promise rounds took memory away, up to 7.1 MiB); there
// the figure 15 s after is shown too.
function residentFigures(tag, counts, judged) {
  const total = Object.values(counts).reduce((a, b) => a + b, 0);
  const residents = Array.from({ length: 5 }, () => child(['--expose-gc', __filename, '--resident', JSON.stringify({ tag, counts, late: !judged })]))
    .sort((a, b) => (a.last.rss - a.before.rss) - (b.last.rss - b.before.rss));
  const resident = residents[2];
  const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
  const signed = (bytes) => `${bytes >= 0 ? '+' : ''}${mib(bytes)}`;
  const grown = (r, at) => r[at].rss - r.before.rss;
  const threadText = (t) => [t.system !== null && `${t.system} in the process`,
    t.pools && `${t.pools.queries} query, ${t.pools.starts} start and ${t.pools.readers} reader threads of the package`].filter(Boolean).join(', ') || 'not counted here';
  console.log();
  console.log(`resident memory over ${total.toLocaleString('en')} Uninstall subkeys after every promise form ` +
    `(${resident.forms.join(', ')}) was called once and all settled, beside ${mib(resident.before.rss)} after the synchronous forms ` +
    `(median of 5 processes; answers ${resident.same ? 'equal' : 'NOT equal'} to the synchronous ones):`);
  const reading = (label, at) => console.log(`  ${label}: ${signed(grown(resident, at))} ` +
    `(outside the JavaScript heap ${signed(resident[at].native - resident.before.native)}; ` +
    `all five ${residents.map((r) => signed(grown(r, at))).join(', ')})`);
  reading('0.1 s after', 'after');
  reading('3 s after, no thread of the package left', 'last');
  if (resident.late) reading('15 s after', 'late');
  const met = grown(resident, 'last') <= 2 * 1048576 ? 'met' : 'NOT met';
  console.log(judged ? `target within +2 MiB once their threads have ended: ${met}`
    : `within +2 MiB: ${met} (shown, not the target: the answers' own megabytes move it)`);
  console.log(`threads: ${threadText(resident.threadsBefore)} before the first promise call; ` +
    `${threadText(resident.threadsSoon)} 0.1 s after they settled; ${threadText(resident.threadsLater)} 3 s after`);
}

async function main() {
  machine.create();
  if (!isWindows) machine.addDrive('C');
  const hello = require(repo);
  const tag = `zzHelloPromBench${process.pid.toString(36)}x${Date.now().toString(36)}`;
  const keys = inventoryKeys(tag);
  const program = machine.addProgram('ZqxBench\\slowstart.exe');
  const startName = `${tag} zz start`;
  // Found last: the lookup scans all three locations before it.
  keys[machine.uninstallKey('machine32', `${tag}-zz-start`)] = { DisplayName: startName, DisplayIcon: `"${program}",0` };
  const build = isWindows ? 'Windows build under Wine' : 'host build on the stand-in';
  const withFirst = !ONLY_RESIDENT && !ONLY_BURST;
  let t;
  try {
    // First calls and memory on a registry of a typical machine's size first: its keys
    // are the first of the full set's, which are added to them after.
    if (!ONLY_BURST) {
      machine.setKeys(inventoryKeys(tag, undefined, TYPICAL));
      console.log(`${build}, Node.js ${process.version}`);
      if (withFirst) {
        console.log();
        packageLoad();
        firstCalls(hello, tag, TYPICAL);
        processorPace(tag, TYPICAL);
      }
      if (!ONLY_FIRST) residentFigures(tag, TYPICAL, true);
      console.log();
    }
    t = performance.now();
    machine.setKeys(keys);
    console.log(`filled ${Object.keys(keys).length} Uninstall subkeys in ${((performance.now() - t) / 1000).toFixed(1)} s; ` +
      `${build}, ${RUNS} warm runs each, Node.js ${process.version}`);
    const list = cases(hello, tag);
    if (ONLY_BURST) {
      await concurrent(hello, tag);
      return;
    }

    if (withFirst) firstCalls(hello, tag, COUNTS);
    if (ONLY_FIRST) return;
    residentFigures(tag, COUNTS, false);
    if (ONLY_RESIDENT) return;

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
      const row = (label, sync, promise, max, p99) => console.log(`${label.padEnd(30)} ${ms(sync)} ${ms(promise)}  ${(promise / sync).toFixed(2).padStart(4)}x  ${ms(max).padStart(12)} ${ms(p99)}`);
      console.log(c.name);
      // Warm: medians of the times and of p99; max is the worst run's.
      row('  warm', median(w.sync), median(w.promise), Math.max(...w.max), median(w.p99));
      console.log(`${''.padEnd(30)} max delay per run: median ${median(w.max).toFixed(1)} ms, ` +
        `${w.max.filter((x) => x > 20).length} of ${w.max.length} runs above 20 ms; ` +
        `to result under the monitor ${median(w.monitored).toFixed(1)} ms`);
      if (c.name !== 'getAppVersion (not installed)') {
        verdicts.push([`${c.name}: warm time to result <= 1.2x sync`, median(w.promise) / median(w.sync) <= 1.2]);
        verdicts.push([`${c.name}: max loop delay <= 20 ms, warm`, Math.max(...w.max) <= 20]);
      }
    }
    console.log();
    for (const [what, met] of verdicts) console.log(`target ${what}: ${met ? 'met' : 'NOT met'}`);

    // 1,000 query promises at once, of every query form.
    console.log();
    await concurrent(hello, tag);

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

// A full collection, with or without --expose-gc.
let fullCollection = null;
function collect() {
  if (fullCollection === null) {
    v8.setFlagsFromString('--expose-gc');
    fullCollection = vm.runInNewContext('gc');
  }
  fullCollection();
}

// 1,000 query promises made at once, a mix of the query forms: one in 50
// each a 3,000-key getAllAppList, a 20-name getMultiAppInfo and a lookup
// that scans the locations, the rest the machine's facts, the Apps folder and
// free space; three bursts of each of two kinds. "Same": the calls of a form
// all alike, as a page that asks for the list from each of its parts (those
// waiting together share a lookup). "Distinct": each getMultiAppInfo and
// getAppVersion with arguments of its own, so that nothing but the
// getAllAppList calls can share (the lookups queued together share a reading
// of the registry). Each settles once with the synchronous answer (checked
// after the burst, so that the checking is not in the figures; each burst
// begins after a full collection of what the bench made before it); the
// event loop's delay meanwhile, and the collector's pauses in it (the same
// answers' garbage a synchronous call would leave).
async function concurrent(hello, tag) {
  // The queries the target was set for; listApps builds a far larger answer
  // on the calling thread (its first-call row shows its time).
  const forms = formsOf(hello, tag).filter((f) => f.call !== 'startApp' && f.call !== 'listApps');
  const heavy = forms.filter((f) => ['getAllAppList', 'getMultiAppInfo', 'getAppVersion'].includes(f.call));
  const light = forms.filter((f) => !heavy.includes(f));
  // The k-th heavy call of the distinct kind: another name (or another 20
  // names, in another order) each time.
  const names = Object.keys(inventoryQuery(tag));
  const all = Object.values(COUNTS).reduce((a, b) => a + b, 0);
  const distinct = (f, k) => {
    if (f.call === 'getAppVersion') return { ...f, args: [`${tag} machine ${String((k * 37) % 1800).padStart(4, '0')}`, ''] };
    if (f.call === 'getMultiAppInfo') {
      const query = Object.fromEntries(names.map((n, i) => [names[(i + k) % names.length], '']));
      query[`${tag} user ${String(k % 600).padStart(4, '0')}`] = '';
      return { ...f, args: [query] };
    }
    return f;
  };
  const kinds = { 1: 'scavenge', 2: 'minor mark-sweep', 4: 'mark-sweep-compact', 8: 'incremental marking', 16: 'weak callbacks' };
  let worst = 0;
  let allGood = true;
  for (const kind of ['same', 'distinct']) {
    const calls = Array.from({ length: 1000 }, (_, i) => {
      if (i % 50 >= heavy.length) return light[i % light.length];
      return kind === 'same' ? heavy[i % 50] : distinct(heavy[i % 50], Math.floor(i / 50));
    });
    // One synchronous answer for each different call, and its text.
    const expected = new Map();
    const keyOf = (f) => `${f.call} ${JSON.stringify(f.args)}`;
    for (const f of calls) {
      if (expected.has(keyOf(f))) continue;
      const value = hello[f.call](...f.args);
      expected.set(keyOf(f), { value, text: JSON.stringify(value) });
    }
    const same = (f, answer) => {
      const want = expected.get(keyOf(f));
      // Free space moves while other processes write: a figure within 1% is the same.
      return f.call === 'getDiskCapacity' ? Math.abs(answer - want.value) <= want.value / 100 : JSON.stringify(answer) === want.text;
    };
    const heavyCalls = calls.filter((f) => heavy.some((h) => h.call === f.call));
    const different = new Set(heavyCalls.map(keyOf)).size;
    for (let burst = 1; burst <= 3; burst++) {
      // What the bench made before the burst (the synchronous answers and
      // their text, the last burst's answers) is collected before it, so
      // that the burst's figures are of its own answers' garbage.
      collect();
      const settled = calls.map(() => 0);
      const answers = new Array(calls.length);
      const pauses = [];
      const observer = new PerformanceObserver((list) => pauses.push(...list.getEntries()));
      observer.observe({ entryTypes: ['gc'] });
      const histogram = monitorEventLoopDelay({ resolution: 1 });
      histogram.enable();
      const start = performance.now();
      const promises = calls.map((f, i) => hello.promises[f.call](...f.args).then((value) => {
        settled[i] += 1;
        answers[i] = value;
      }));
      // The calls are made in one turn of the loop, which the delay counts.
      const made = performance.now() - start;
      await Promise.all(promises);
      const took = performance.now() - start;
      histogram.disable();
      await new Promise((resolve) => setTimeout(resolve, 50));
      observer.disconnect();
      const once = settled.every((n) => n === 1);
      const wrong = calls.filter((f, i) => !same(f, answers[i])).length;
      const max = histogram.max / 1e6;
      worst = Math.max(worst, max);
      allGood = allGood && once && wrong === 0;
      const longest = pauses.reduce((a, b) => (b.duration > a.duration ? b : a), { duration: 0, detail: {} });
      console.log(`1,000 query promises at once, ${kind}, burst ${burst} (${heavyCalls.length} of them over the ${all} keys, ${different} different): ` +
        `made in ${made.toFixed(1)} ms, all settled in ${took.toFixed(0)} ms, ${once ? 'each once' : 'NOT each once'}, ` +
        `${wrong === 0 ? 'all equal to' : `${wrong} NOT equal to`} the synchronous answers; ` +
        `loop delay max ${max.toFixed(1)} ms, p99 ${(histogram.percentile(99) / 1e6).toFixed(1)} ms; ` +
        `${pauses.length} collector pauses meanwhile, ${pauses.reduce((a, e) => a + e.duration, 0).toFixed(0)} ms in all, ` +
        `the longest ${longest.duration.toFixed(1)} ms${longest.duration > 0 ? ` (${kinds[longest.detail.kind] || longest.detail.kind})` : ''}`);
    }
  }
  console.log(`target max loop delay <= 20 ms with 1,000 queries in flight: ${worst <= 20 && allGood ? 'met' : 'NOT met'} (worst burst ${worst.toFixed(1)} ms)`);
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
