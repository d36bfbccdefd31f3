'use strict';
// watchApps over 300 and 3,000 Uninstall subkeys, of lists and of entries
// ({ entries: true }): write-to-event latency, the JavaScript thread's time
// per change event, watcher.apps() against a cold getAllAppList() or
// listApps(), listApps() against getAllAppList(), and the CPU of an idle
// watcher. Prints its figures.
//
//   node bench/watch.js    host build on the stand-in
//   npm run bench:watch    Windows build under Wine (scripts/wine/bench.sh watch)
// Env: HELLO_BENCH_DEBOUNCE (default 100), HELLO_BENCH_ROUNDS (latency rounds,
// default 8), HELLO_BENCH_IDLE_SECONDS (seconds with an idle watcher open,
// and as many with it closed; default 60, 0 leaves it out),
// HELLO_BENCH_ONLY_IDLE=1 (only the idle phase, over 3,000 entries).
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { performance } = require('node:perf_hooks');
const machine = require('../test/support/machine');
const { isWindows } = require('../test/support/addon');

// The idle phase runs in a child on its parent's machine.
if (!process.argv.includes('--idle')) machine.create();
const hello = require('..');

const DEBOUNCE = Number(process.env.HELLO_BENCH_DEBOUNCE || 100);
const ROUNDS = Number(process.env.HELLO_BENCH_ROUNDS || 8);
const IDLE_SECONDS = Number(process.env.HELLO_BENCH_IDLE_SECONDS ?? 60);
const ONLY_IDLE = process.env.HELLO_BENCH_ONLY_IDLE === '1';
// The idle phase alternates spans of this many seconds, open and closed.
const IDLE_SPAN = 15;
const IDLE_SETTLE = 10;
const tag = `zzHelloWatchBench${process.pid.toString(36)}x${Date.now().toString(36)}`;
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
// A full collection, where the flag can be set at run time.
const collectGarbage = (() => {
  try {
    require('node:v8').setFlagsFromString('--expose-gc');
    return require('node:vm').runInNewContext('gc');
  } catch {
    return () => {};
  }
})();
const fmt = (ms) => `${ms.toFixed(ms < 10 ? 2 : 0)} ms`;

// The key of entry i: a fifth for the current user, three fifths for all
// users, a fifth in the 32-bit view.
function keyOf(i) {
  const location = i % 5 === 0 ? 'user' : i % 5 === 4 ? 'machine32' : 'machine';
  return machine.uninstallKey(location, `${tag}-${String(i).padStart(4, '0')}`);
}
const nameOf = (i) => `${tag} ${String(i).padStart(4, '0')}`;

function fill(from, to) {
  const keys = {};
  for (let i = from; i < to; i++) {
    keys[keyOf(i)] = { DisplayName: nameOf(i), DisplayVersion: '1.0', Publisher: 'Hello Bench',
      UninstallString: `"C:\\Program Files\\${tag}\\unins${i}.exe" /S` };
  }
  machine.setKeys(keys);
}

// Sets one value as another program would, without holding this thread: the
// stand-in's files directly (a write of well under a millisecond), or
// reg.exe under Windows. Resolves to { started, done }: the write itself lies
// between reg.exe's start and its exit.
function write(i, version) {
  if (!isWindows) {
    const started = performance.now();
    machine.setKeys({ [keyOf(i)]: { DisplayVersion: version } });
    return Promise.resolve({ started, done: performance.now() });
  }
  const started = performance.now();
  const child = spawn('reg', ['add', keyOf(i), '/v', 'DisplayVersion', '/d', version, '/f', '/reg:64'],
    { stdio: 'ignore', windowsHide: true });
  return new Promise((resolve) => child.on('exit', () => resolve({ started, done: performance.now() })));
}

// An entry's name in either mode.
const nameIn = (e) => (e.name !== undefined ? e.name : e.DisplayName);

function nextChange(watcher, name) {
  return new Promise((resolve) => {
    const on = ({ updated }) => {
      if (!updated.some((e) => nameIn(e) === name)) return;
      watcher.off('change', on);
      resolve(performance.now());
    };
    watcher.on('change', on);
  });
}

// The first call and the median of five more.
function timings(call) {
  const coldStart = performance.now();
  const result = call();
  const coldMs = performance.now() - coldStart;
  const scans = [];
  for (let i = 0; i < 5; i++) {
    const start = performance.now();
    call();
    scans.push(performance.now() - start);
  }
  return { result, coldMs, warmMs: median(scans) };
}

async function measure(count, round, entries) {
  const listing = entries ? () => hello.listApps({ hidden: true }) : () => hello.getAllAppList();
  const { result: cold, coldMs, warmMs } = timings(listing);
  const scans = [warmMs];
  let versus = '';
  if (entries) {
    // The same machine read both ways, side by side.
    const lists = timings(() => hello.getAllAppList());
    versus = `; getAllAppList cold ${fmt(lists.coldMs)}, warm median ${fmt(lists.warmMs)}: ` +
      `listApps takes ${(warmMs / lists.warmMs).toFixed(2)}x (warm), ${(coldMs / lists.coldMs).toFixed(2)}x (cold)`;
  }

  const readyStart = performance.now();
  const watcher = hello.watchApps({ debounce: DEBOUNCE, entries });
  await watcher.ready;
  const readyMs = performance.now() - readyStart;
  if (watcher.apps().length !== cold.length) throw new Error('the snapshot is not the list');

  const snaps = [];
  for (let i = 0; i < 50; i++) {
    const start = performance.now();
    watcher.apps();
    snaps.push(performance.now() - start);
  }

  // Write-to-event: one version at a time, spread over the entries.
  const latencies = [];
  const fromStart = [];
  for (let r = 0; r < ROUNDS; r++) {
    const i = (r * 37) % count;
    const changed = nextChange(watcher, nameOf(i));
    const { started, done } = await write(i, `lat.${round}.${r}`);
    const told = await changed;
    latencies.push(told - done);
    fromStart.push(told - started);
    await delay(300);
  }

  // The JavaScript thread's time per change event: its busy time while
  // events arrive from a writer program and nothing else runs here. The
  // garbage of the phases above is collected first, not counted against the
  // events.
  collectGarbage();
  await delay(500);
  const updates = 6;
  const steps = [];
  const names = new Set();
  for (let r = 0; r < updates; r++) {
    const i = (r * 53 + 11) % count;
    names.add(nameOf(i));
    steps.push({ setKeys: { [keyOf(i)]: { DisplayVersion: `js.${round}.${r}` } } }, { wait: 1000 });
  }
  const program = machine.addRegistryProgram(`hello-watch-bench-${round}`, steps);
  let events = 0;
  let allTold;
  const told = new Promise((resolve) => { allTold = resolve; });
  const counting = ({ updated }) => {
    events += updated.filter((e) => names.has(nameIn(e))).length > 0 ? 1 : 0;
    if (events === updates) allTold();
  };
  watcher.on('change', counting);
  // A timer around the watcher's own handlers: what the native side hands
  // over and each event's report.
  let handlerMs = 0;
  const timed = (name) => {
    const original = watcher[name];
    watcher[name] = function (...args) {
      const start = performance.now();
      try {
        return original.apply(this, args);
      } finally {
        handlerMs += performance.now() - start;
      }
    };
    return () => { watcher[name] = original; };
  };
  const untime = [timed('_receive'), timed('_report')];
  const writer = isWindows
    ? spawn('cmd.exe', ['/c', program], { stdio: 'ignore', windowsHide: true })
    : spawn(machine.hostPath(program), [], { stdio: 'ignore', env: process.env });
  const exited = new Promise((resolve) => writer.on('exit', resolve));
  const before = performance.eventLoopUtilization();
  await Promise.race([told, delay(120000)]);
  const elu = performance.eventLoopUtilization(before);
  watcher.off('change', counting);
  for (const restore of untime) restore();
  await exited;
  // The same span with no event: what the event loop costs here anyway.
  const quietStart = performance.eventLoopUtilization();
  const quietFor = elu.idle + elu.active;
  await delay(quietFor);
  const quiet = performance.eventLoopUtilization(quietStart);

  const call = entries ? 'listApps({ hidden: true })' : 'getAllAppList';
  console.log(`${count} entries, ${entries ? 'a watcher of entries' : 'a watcher of lists'}:`);
  console.log(`  ${call} cold ${fmt(coldMs)}, warm median ${fmt(median(scans))}${versus}`);
  console.log(`  watchApps ready in ${fmt(readyMs)}; watcher.apps() median ${fmt(median(snaps))} ` +
    `(1/${Math.round(coldMs / median(snaps))} of the cold ${call})`);
  const beyond = (xs) => `median ${fmt(median(xs) - DEBOUNCE)}, max ${fmt(Math.max(...xs) - DEBOUNCE)}`;
  console.log(`  write-to-event beyond the debounce (${DEBOUNCE} ms): ${beyond(latencies)}` +
    (isWindows ? ` from reg.exe's exit; ${beyond(fromStart)} from its start (the write lies between)` : ''));
  const perEvent = (ms) => fmt(ms / Math.max(events, 1));
  console.log(`  JavaScript thread per change event (${events} events from a writer program): ` +
    `event-loop busy time ${perEvent(elu.active)} (the same span without events: ${perEvent(quiet.active)}); ` +
    `in the watcher's handlers ${perEvent(handlerMs)}`);
  return watcher;
}

async function main() {
  console.log(`watchApps benchmark, ${isWindows ? 'Windows build (under Wine)' : 'host build on the stand-in'}, ` +
    `${path.basename(process.execPath)}`);
  machine.setKeys({ [`HKEY_CURRENT_USER\\SOFTWARE\\${tag}`]: {}, [`HKEY_LOCAL_MACHINE\\SOFTWARE\\${tag}`]: {} });
  try {
    fill(0, 300);
    if (!ONLY_IDLE) (await measure(300, 1, false)).close();
    if (!ONLY_IDLE) (await measure(300, 2, true)).close();
    fill(300, 3000);
    if (!ONLY_IDLE) (await measure(3000, 3, false)).close();
    if (!ONLY_IDLE) (await measure(3000, 4, true)).close();
    if (IDLE_SECONDS > 0) await idlePhase();
  } finally {
    machine.removeAddedKeys();
  }
}

// Under Wine, the Unix processes run under this prefix whose /proc stat line
// passes test(pid, stat): [{ pid, stat }], empty elsewhere.
const PROC = 'Z:\\proc';
function prefixProcesses(test) {
  const prefix = process.env.WINEPREFIX;
  if (!isWindows || !prefix) return [];
  let names;
  try {
    names = fs.readdirSync(PROC);
  } catch {
    return [];
  }
  const found = [];
  for (const pid of names) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const stat = fs.readFileSync(`${PROC}\\${pid}\\stat`, 'utf8');
      if (!test(pid, stat)) continue;
      if (!fs.readFileSync(`${PROC}\\${pid}\\environ`, 'utf8').split('\0').includes(`WINEPREFIX=${prefix}`)) continue;
      found.push({ pid, stat });
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

// The wineserver of this prefix (a watch thread that wakes makes it work
// too): its CPU in nanoseconds, from /proc.
function wineserverStat() {
  for (const { pid } of prefixProcesses((_, stat) => /^\d+ \(wineserver/.test(stat))) {
    const file = `${PROC}\\${pid}\\schedstat`;
    const read = () => Number(fs.readFileSync(file, 'utf8').split(' ')[0]);
    try {
      read();
      return { pid, read };
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return null;
}

// The CPU of an idle watcher: in a fresh process (this one still cleans up
// after the phases above) whose only work is its watcher, spans with the
// watcher open alternate with spans with it closed (the watch thread then
// holds no watch and waits), each after the same settling, so that what the
// process and, under Wine, the wineserver do anyway (the wineserver of an
// idle node.exe alone works about a millisecond each second) cancels out.
async function idlePhase() {
  const child = spawn(process.execPath, [__filename, '--idle'], { env: process.env, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  // 'close', not 'exit': its figures may still be in the pipe when it has ended.
  await new Promise((resolve) => child.on('close', resolve));
  let figures;
  try {
    figures = JSON.parse(out.trim().split('\n').pop());
  } catch {
    throw new Error(`the idle child said: ${out}`);
  }
  const { count, seconds, open, closed } = figures;
  const perMinute = (ms) => fmt((ms * 60) / seconds);
  const line = (name, f) => `  ${name}: process.cpuUsage() ${perMinute(f.processMs)}/min` +
    (f.threadsMs === null ? '' : `, its Unix threads ${perMinute(f.threadsMs)}/min`) +
    (f.wineserverMs === null ? '' : `, the wineserver ${perMinute(f.wineserverMs)}/min`);
  console.log(`idle, ${count} entries listed: ${seconds} s with the watcher open and ${seconds} s closed, ` +
    `alternating in spans of ${IDLE_SPAN} s (CPU per minute${open.wineserverMs === null ? '' : '; the Unix figures from /proc/<pid>/schedstat'}):`);
  console.log(line('closed', closed));
  console.log(line('open', open));
  const own = open.threadsMs === null ? open.processMs - closed.processMs : open.threadsMs - closed.threadsMs;
  const server = open.wineserverMs === null ? 0 : open.wineserverMs - closed.wineserverMs;
  console.log(`  the watcher's own: ${perMinute(own + server)} per minute` +
    `${open.wineserverMs === null ? '' : ` (process ${perMinute(own)}, wineserver ${perMinute(server)})`}`);
}

// Under Wine, this process's CPU in nanoseconds from its Unix threads'
// /proc figures (process.cpuUsage() there counts in steps of 10 ms). Its Unix
// process runs this executable under this prefix (the Unix environment
// passes from parent to child) and started last: in the idle phase only its
// parent runs beside it.
function ownThreads() {
  const comm = `(${path.basename(process.execPath).slice(0, 15)})`;
  let found = null;
  for (const { pid, stat } of prefixProcesses((id, line) => line.startsWith(`${id} ${comm} `))) {
    const started = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
    if (found === null || started > found.started) found = { pid, started };
  }
  if (found === null) return null;
  const tasks = `${PROC}\\${found.pid}\\task`;
  const read = () => {
    let ns = 0;
    for (const task of fs.readdirSync(tasks)) {
      try {
        ns += Number(fs.readFileSync(`${tasks}\\${task}\\schedstat`, 'utf8').split(' ')[0]);
      } catch {
        // ended meanwhile
      }
    }
    return ns;
  };
  return { pid: found.pid, read };
}

async function idle() {
  let watcher = hello.watchApps();
  await watcher.ready;
  const count = watcher.apps().length;
  watcher.close();
  // Under Wine the start of a process changes the registry, which the
  // wineserver writes to its files within 30 s: before the spans, not in one.
  await delay(isWindows ? 35000 : 2000);
  const server = wineserverStat();
  const threads = ownThreads();
  const sample = () => ({ cpu: process.cpuUsage(), threads: threads && threads.read(), server: server && server.read() });
  const zero = () => ({ processMs: 0, threadsMs: threads ? 0 : null, wineserverMs: server ? 0 : null });
  const open = zero();
  const closed = zero();
  const spans = Math.max(1, Math.round(IDLE_SECONDS / IDLE_SPAN));
  for (let i = 0; i < 2 * spans; ++i) {
    const opened = i % 2 === 0;
    if (opened) {
      watcher = hello.watchApps();
      await watcher.ready;
    }
    // The garbage of the snapshot now, and the collector's own pass that
    // comes some 8 s after a burst of allocation, before the span.
    collectGarbage();
    await delay(IDLE_SETTLE * 1000);
    const start = sample();
    await delay(IDLE_SPAN * 1000);
    const end = sample();
    const into = opened ? open : closed;
    const used = process.cpuUsage(start.cpu);
    into.processMs += (used.user + used.system) / 1000;
    if (threads) into.threadsMs += (end.threads - start.threads) / 1e6;
    if (server) into.wineserverMs += (end.server - start.server) / 1e6;
    if (opened) watcher.close();
  }
  console.log(JSON.stringify({ count, seconds: spans * IDLE_SPAN, open, closed }));
}

(process.argv.includes('--idle') ? idle() : main()).catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
