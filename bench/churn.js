'use strict';
// getAllAppList and getMultiAppInfo beside writers that add and delete
// Uninstall subkeys among 200 stable ones, one location at a time. Prints per
// location: the churn rate achieved (keys added plus deleted per second), the
// calls made, the stable applications missed, and the median and longest list.
//
//   npm run bench:churn        Windows build under Wine (scripts/wine/bench.sh churn)
//   npm run bench:churn:host   host build on the stand-in
// Env: HELLO_BENCH_SECONDS (per location, default 10), HELLO_BENCH_WRITERS
// (writer processes per location, default 1), HELLO_BENCH_LOCATIONS (default
// user,machine,machine32), HELLO_BENCH_STABLE (stable subkeys per location,
// default 200), HELLO_BENCH_TOGETHER=1 (every location churned at once, for
// HELLO_BENCH_SECONDS in all).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const machine = require('../test/support/machine');
const { isWindows, load, logCollector } = require('../test/support/addon');
const { startChurn, churnProgram } = require('../test/support/churn-launcher');

machine.create();
const addon = load();
const log = logCollector();
addon.initLogger(log.callback);

const SECONDS = Number(process.env.HELLO_BENCH_SECONDS) || 10;
const WRITERS = Number(process.env.HELLO_BENCH_WRITERS) || 1;
const LOCATIONS = (process.env.HELLO_BENCH_LOCATIONS || 'user,machine,machine32').split(',');
const STABLE = Number(process.env.HELLO_BENCH_STABLE) || 200;
const TOGETHER = process.env.HELLO_BENCH_TOGETHER === '1';
const tag = `zzHelloChurnBench${process.pid.toString(36)}`;
const n3 = (i) => String(i).padStart(3, '0');
const stableName = (location, i) => `${tag} ${location} ${n3(i)}`;
// Each writer's names sort among the stable subkeys, spread over the location.
const churnNames = (location, writer) => [`${tag}-${location}-!c${writer}`,
  ...Array.from({ length: 20 }, (_, j) => `${tag}-${location}-${n3(j * 10 + (writer % 10))}-c${writer}`)];

if (isWindows && !fs.existsSync(churnProgram)) throw new Error(`${churnProgram} is not built`);

const keys = {};
for (const location of LOCATIONS) {
  for (let i = 0; i < STABLE; i++) {
    keys[machine.uninstallKey(location, `${tag}-${location}-${n3(i)}`)] = { DisplayName: stableName(location, i), DisplayVersion: `1.${i}` };
  }
}
machine.setKeys(keys);
process.on('exit', () => machine.removeAddedKeys());

const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))] || 0;
const median = (xs) => percentile(xs, 0.5);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function measure(location) {
  const churned = location === 'all' ? LOCATIONS : [location];
  const stopFile = path.join(os.tmpdir(), `${tag}-${location}.stop`);
  fs.rmSync(stopFile, { force: true });
  const start = performance.now();
  const writers = churned.flatMap((where) => Array.from({ length: WRITERS }, (_, w) => startChurn({
    parentKey: machine.uninstallLocations[where], names: churnNames(where, w), boundMs: SECONDS * 1000 + 30000,
    stopFile, displayName: `${tag} churn`,
  })));
  // Under way once its keys show.
  for (let i = 0; i < 200 && !addon.getAllAppList().some((e) => e.DisplayName === `${tag} churn`); i++) await sleep(10);
  const times = [];
  let missed = 0;
  let badLists = 0;
  let multiMissed = 0;
  log.clear();
  const end = performance.now() + SECONDS * 1000;
  while (performance.now() < end) {
    const t0 = performance.now();
    const list = addon.getAllAppList();
    times.push(performance.now() - t0);
    const seen = new Set(list.map((e) => e.DisplayName));
    let miss = 0;
    for (const other of LOCATIONS) for (let i = 0; i < STABLE; i++) if (!seen.has(stableName(other, i))) miss++;
    missed += miss;
    if (miss > 0) badLists++;
    const names = [STABLE - 1, 150, 100, 50, 0].filter((i) => i < STABLE).map((i) => stableName(churned[0], i));
    const multi = addon.getMultiAppInfo(Object.fromEntries(names.map((n) => [n, ''])));
    multiMissed += names.filter((n) => multi[n].Result !== 'Success').length;
    await sleep(0);
  }
  fs.writeFileSync(stopFile, '');
  const added = (await Promise.all(writers)).reduce((a, b) => a + b, 0);
  const elapsed = (performance.now() - start) / 1000;
  fs.rmSync(stopFile, { force: true });
  const keptChanging = log.find('kept changing while it was read').length;
  console.log(`${location.padEnd(9)} writers ${WRITERS * churned.length}  churn ${Math.round((2 * added) / elapsed)} changes/s  ` +
    `calls ${times.length}  missed ${missed} (${badLists} lists; getMultiAppInfo ${multiMissed})  ` +
    `list median ${median(times).toFixed(1)} ms  p90 ${percentile(times, 0.9).toFixed(1)} ms  ` +
    `max ${Math.max(...times).toFixed(1)} ms  "kept changing" ${keptChanging}`);
}

(async () => {
  console.log(`${isWindows ? 'Windows build' : 'host build'}: ${STABLE} stable subkeys per location, ${SECONDS} s per location`);
  if (TOGETHER) await measure('all');
  else for (const location of LOCATIONS) await measure(location);
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
