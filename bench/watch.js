'use strict';
// watchApps over 300 and 3,000 Uninstall subkeys: write-to-event latency, the
// JavaScript thread's time per change event, watcher.apps() against a cold
// getAllAppList(), and the CPU of an idle watcher. Prints its figures.
//
//   node bench/watch.js                       host build on the stand-in
//   bash scripts/wine-node.sh bench/watch.js  Windows build under Wine (PREBUILDS_ONLY=1,
//                                             HELLO_ADDON_PATH the prebuild's Windows path)
// Env: HELLO_BENCH_DEBOUNCE (default 100), HELLO_BENCH_ROUNDS (latency rounds,
// default 8), HELLO_BENCH_IDLE_SECONDS (default 60; 0 leaves it out).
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
const tag = `zzHelloWatchBench${process.pid.toString(36)}x${Date.now().toString(36)}`;
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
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
// reg.exe under Windows. Resolves to the time the write is known done.
function write(i, version) {
  if (!isWindows) {
    machine.setKeys({ [keyOf(i)]: { DisplayVersion: version } });
    return Promise.resolve(performance.now());
  }
  const child = spawn('reg', ['add', keyOf(i), '/v', 'DisplayVersion', '/d', version, '/f', '/reg:64'],
    { stdio: 'ignore', windowsHide: true });
  return new Promise((resolve) => child.on('exit', () => resolve(performance.now())));
}

function nextChange(watcher, name) {
  return new Promise((resolve) => {
    const on = ({ updated }) => {
      if (!updated.some((e) => e.DisplayName === name)) return;
      watcher.off('change', on);
      resolve(performance.now());
    };
    watcher.on('change', on);
  });
}

async function measure(count, round) {
  const coldStart = performance.now();
  const cold = hello.getAllAppList();
  const coldMs = performance.now() - coldStart;
  const scans = [];
  for (let i = 0; i < 5; i++) {
    const start = performance.now();
    hello.getAllAppList();
    scans.push(performance.now() - start);
  }

  const readyStart = performance.now();
  const watcher = hello.watchApps({ debounce: DEBOUNCE });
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
  for (let r = 0; r < ROUNDS; r++) {
    const i = (r * 37) % count;
    const changed = nextChange(watcher, nameOf(i));
    const written = await write(i, `lat.${round}.${r}`);
    latencies.push((await changed) - written);
    await delay(300);
  }

  // The JavaScript thread's time per change event: its busy time while
  // events arrive from a writer program and nothing else runs here.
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
    events += updated.filter((e) => names.has(e.DisplayName)).length > 0 ? 1 : 0;
    if (events === updates) allTold();
  };
  watcher.on('change', counting);
  const writer = isWindows
    ? spawn('cmd.exe', ['/c', program], { stdio: 'ignore', windowsHide: true })
    : spawn(machine.hostPath(program), [], { stdio: 'ignore', env: process.env });
  const exited = new Promise((resolve) => writer.on('exit', resolve));
  const before = performance.eventLoopUtilization();
  await Promise.race([told, delay(120000)]);
  const elu = performance.eventLoopUtilization(before);
  watcher.off('change', counting);
  await exited;

  console.log(`${count} entries:`);
  console.log(`  getAllAppList cold ${fmt(coldMs)}, warm median ${fmt(median(scans))}`);
  console.log(`  watchApps ready in ${fmt(readyMs)}; watcher.apps() median ${fmt(median(snaps))} ` +
    `(1/${Math.round(coldMs / median(snaps))} of the cold scan)`);
  console.log(`  write-to-event (debounce ${DEBOUNCE} ms${isWindows ? ', from reg.exe\'s exit' : ''}): ` +
    `median ${fmt(median(latencies))}, max ${fmt(Math.max(...latencies))}; ` +
    `beyond the debounce: median ${fmt(median(latencies) - DEBOUNCE)}, max ${fmt(Math.max(...latencies) - DEBOUNCE)}`);
  console.log(`  JavaScript thread per change event: ${fmt(elu.active / Math.max(events, 1))} ` +
    `(${events} events from a writer program)`);
  return watcher;
}

async function main() {
  console.log(`watchApps benchmark, ${isWindows ? 'Windows build (under Wine)' : 'host build on the stand-in'}, ` +
    `${path.basename(process.execPath)}`);
  machine.setKeys({ [`HKEY_CURRENT_USER\\SOFTWARE\\${tag}`]: {}, [`HKEY_LOCAL_MACHINE\\SOFTWARE\\${tag}`]: {} });
  try {
    fill(0, 300);
    (await measure(300, 1)).close();
    fill(300, 3000);
    const watcher = await measure(3000, 2);
    watcher.close();
    // In a fresh process of its own: this one still cleans up after the
    // phases above (its collector runs for seconds).
    if (IDLE_SECONDS > 0) {
      const child = spawn(process.execPath, [__filename, '--idle'], { env: process.env, stdio: ['ignore', 'pipe', 'inherit'] });
      let out = '';
      child.stdout.on('data', (chunk) => { out += chunk; });
      await new Promise((resolve) => child.on('exit', resolve));
      process.stdout.write(out);
    }
  } finally {
    machine.removeAddedKeys();
  }
}

// The CPU of a process whose only work is an open watcher.
async function idle() {
  const watcher = hello.watchApps();
  await watcher.ready;
  const count = watcher.apps().length;
  await delay(2000);
  const start = process.cpuUsage();
  await delay(IDLE_SECONDS * 1000);
  const used = process.cpuUsage(start);
  const ms = (used.user + used.system) / 1000;
  console.log(`idle watcher over ${IDLE_SECONDS} s (a process of its own, ${count} entries listed): ` +
    `${fmt(ms)} of CPU, ${fmt((ms * 60) / IDLE_SECONDS)} per minute`);
  watcher.close();
}

(process.argv.includes('--idle') ? idle() : main()).catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
