'use strict';
// getAllAppList and getMultiAppInfo beside writers that add and delete
// Uninstall subkeys among 200 stable ones, one location at a time. Prints per
// location: the churn rate achieved (keys added plus deleted per second), the
// calls made, the stable applications missed, and the median and longest
// call of getAllAppList, of getMultiAppInfo with names of every location churned
// and one not installed (so its index reads all three locations), and of
// listApps when the companion module is there.
//
//   npm run bench:churn        Windows build under Wine (scripts/wine/bench.sh churn)
//   npm run bench:churn:host   host build on the stand-in
// Env: HELLO_BENCH_SECONDS (per location, default 10), HELLO_BENCH_WRITERS
// (writer processes per location, default 1; 0 for none), HELLO_BENCH_LOCATIONS (default
// user,machine,machine32), HELLO_BENCH_STABLE (stable subkeys per location,
// default 200), HELLO_BENCH_TOGETHER=1 (every location churned at once, for
// HELLO_BENCH_SECONDS in all), HELLO_BENCH_CALLS (the calls timed, default
// getAllAppList,getMultiAppInfo,listApps; getAppVersion times a name that is
// not installed, getAppVersionFound the name of a stable application near the
// end of a churned location, the locations taken in turn, so that the last is
// found after the other two were read).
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
// 0: the same calls without churn, for comparison.
const WRITERS = process.env.HELLO_BENCH_WRITERS === undefined ? 1 : Number(process.env.HELLO_BENCH_WRITERS);
const LOCATIONS = (process.env.HELLO_BENCH_LOCATIONS || 'user,machine,machine32').split(',');
const STABLE = Number(process.env.HELLO_BENCH_STABLE) || 200;
const TOGETHER = process.env.HELLO_BENCH_TOGETHER === '1';
const CALLS = (process.env.HELLO_BENCH_CALLS || 'getAllAppList,getMultiAppInfo,listApps').split(',');

// listApps comes from the companion module, which a build may lack.
let listApps = null;
if (CALLS.includes('listApps')) {
  try {
    const hello = require('..');
    hello.listApps({ hidden: true });
    listApps = () => hello.listApps({ hidden: true });
  } catch (error) {
    console.log(`no listApps: ${error.message}`);
  }
}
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
  for (let i = 0; WRITERS > 0 && i < 200 && !addon.getAllAppList().some((e) => e.DisplayName === `${tag} churn`); i++) await sleep(10);
  const calls = {};
  for (const name of CALLS) if (name !== 'listApps' || listApps) calls[name] = new Stats();
  // The names every list must hold.
  const stable = LOCATIONS.flatMap((other) => Array.from({ length: STABLE }, (_, i) => stableName(other, i)));
  const batch = churned.flatMap((where) => [STABLE - 1, 150, 100, 50, 0].filter((i) => i < STABLE).map((i) => stableName(where, i)));
  const query = Object.fromEntries([...batch, `${tag} not installed`].map((n) => [n, '']));
  log.clear();
  const end = performance.now() + SECONDS * 1000;
  while (performance.now() < end) {
    calls.getAllAppList?.time(() => addon.getAllAppList(), (list) => {
      const seen = new Set(list.map((e) => e.DisplayName));
      return stable.filter((n) => !seen.has(n)).length;
    });
    calls.getMultiAppInfo?.time(() => addon.getMultiAppInfo(query), (multi) => batch.filter((n) => multi[n].Result !== 'Success').length);
    // One name that is not installed: each location is scanned whole.
    calls.getAppVersion?.time(() => addon.getAppVersion(`${tag} not installed`, ''), (version) => (version === '' ? 0 : 1));
    if (calls.getAppVersionFound) {
      // The last subkeys move the most under a scan.
      const round = calls.getAppVersionFound.times.length;
      const i = Math.max(0, STABLE - 1 - (round % 20));
      const where = churned[round % churned.length];
      calls.getAppVersionFound.time(() => addon.getAppVersion(stableName(where, i), ''), (version) => (version === `1.${i}` ? 0 : 1));
    }
    if (calls.listApps) {
      calls.listApps.time(listApps, (list) => {
        const seen = new Set(list.map((e) => e.name));
        return stable.filter((n) => !seen.has(n)).length;
      });
    }
    await sleep(0);
  }
  fs.writeFileSync(stopFile, '');
  const added = (await Promise.all(writers)).reduce((a, b) => a + b, 0);
  const elapsed = (performance.now() - start) / 1000;
  fs.rmSync(stopFile, { force: true });
  const keptChanging = log.find('kept changing while it was read').length;
  console.log(`${location.padEnd(9)} writers ${WRITERS * churned.length}  churn ${Math.round((2 * added) / elapsed)} changes/s  ` +
    `"kept changing" ${keptChanging}`);
  for (const [name, stats] of Object.entries(calls)) console.log(`  ${name.padEnd(18)} ${stats}`);
}

// Times of one call, and the stable applications its results missed.
class Stats {
  constructor() {
    this.times = [];
    this.missed = 0;
    this.badResults = 0;
  }

  time(call, misses) {
    const t0 = performance.now();
    const result = call();
    this.times.push(performance.now() - t0);
    const miss = misses(result);
    this.missed += miss;
    if (miss > 0) this.badResults++;
  }

  toString() {
    const { times } = this;
    return `calls ${times.length}  missed ${this.missed} (${this.badResults} results)  ` +
      `median ${median(times).toFixed(1)} ms  p90 ${percentile(times, 0.9).toFixed(1)} ms  max ${Math.max(...times).toFixed(1)} ms`;
  }
}

(async () => {
  console.log(`${isWindows ? 'Windows build' : 'host build'}: ${STABLE} stable subkeys per location, ${SECONDS} s per location`);
  if (TOGETHER) await measure('all');
  else for (const location of LOCATIONS) await measure(location);
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
