'use strict';
// The start pool under a burst: first 20 getAppVersion promises alone and
// beside 20 startApp promises (medians of the batch's time to result), then
// 1,000 concurrent startApp promises with the process's resident memory
// sampled meanwhile: the time for all to settle, each once, the peak, and the
// memory a few seconds after, against the memory just before the burst. The
// starts are of a name that is not installed, over a registry of 300
// applications: each start looks it up in full and starts nothing (a found one
// would start a thousand programs).
//
//   npm run bench:starts        Windows build under Wine (scripts/wine/bench.sh starts)
//   npm run bench:starts:host   host build on the stand-in
// Env: HELLO_BENCH_STARTS (default 1000), HELLO_BENCH_RUNS (default 15).
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
const { performance } = require('node:perf_hooks');
const machine = require('../test/support/machine');
const { isWindows } = require('../test/support/addon');

const repo = path.join(__dirname, '..');
const STARTS = Number(process.env.HELLO_BENCH_STARTS) || 1000;
const RUNS = Number(process.env.HELLO_BENCH_RUNS) || 15;
const COUNTS = { user: 100, machine: 150, machine32: 50 };
const SETTLE_WAITS = [1000, 3000, 5000];
const MiB = 1024 * 1024;
const mib = (bytes) => `${(bytes / MiB).toFixed(0)} MiB`;
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');
async function settledRss() {
  gc();
  await delay(50);
  return process.memoryUsage.rss();
}

async function main() {
  machine.create();
  const hello = require(repo);
  const tag = `zzHelloStartBench${process.pid.toString(36)}x${Date.now().toString(36)}`;
  const keys = {};
  const names = [];
  for (const [location, count] of Object.entries(COUNTS)) {
    for (let i = 0; i < count; i++) {
      const n = String(i).padStart(4, '0');
      const name = `${tag} ${location} ${n}`;
      if (names.length < 20 && i % 7 === 3) names.push(name);
      keys[machine.uninstallKey(location, `${tag}-${n}`)] = { DisplayName: name, DisplayVersion: `2.${i}` };
    }
  }
  machine.setKeys(keys);
  if (!isWindows) machine.setAppsFolder([]);
  const missing = `${tag} not installed`;
  console.log(`${Object.keys(keys).length} Uninstall subkeys; ` +
    `${isWindows ? 'Windows build under Wine' : 'host build on the stand-in'}, Node.js ${process.version}`);
  const verdicts = [];
  try {
    const expected = names.map((name) => hello.getAppVersion(name, ''));
    const queries = async () => {
      const start = performance.now();
      const got = await Promise.all(names.map((name) => hello.promises.getAppVersion(name, '')));
      const took = performance.now() - start;
      if (JSON.stringify(got) !== JSON.stringify(expected)) throw new Error('a query gave another result');
      return took;
    };
    // Warm: both pools have been used once.
    await queries();
    await hello.promises.startApp(missing);

    const alone = [];
    const beside = [];
    for (let run = 0; run <= RUNS; run++) {
      const a = await queries();
      const starts = Array.from({ length: 20 }, () => hello.promises.startApp(missing));
      const b = await queries();
      await Promise.all(starts);
      if (run === 0) continue;
      alone.push(a);
      beside.push(b);
    }
    const ratio = median(beside) / median(alone);
    console.log(`20 getAppVersion promises, ${RUNS} runs: alone ${median(alone).toFixed(1)} ms median ` +
      `(max ${Math.max(...alone).toFixed(1)}), beside 20 starts ${median(beside).toFixed(1)} ms median ` +
      `(max ${Math.max(...beside).toFixed(1)}): ${ratio.toFixed(2)}x`);
    verdicts.push(['a query beside 20 starts within 2x its time alone', ratio <= 2]);

    // The burst, from memory at rest.
    await delay(SETTLE_WAITS.at(-1));
    const before = await settledRss();
    let peak = before;
    const sampler = setInterval(() => { peak = Math.max(peak, process.memoryUsage.rss()); }, 10);
    const counts = new Array(STARTS).fill(0);
    const results = new Set();
    const start = performance.now();
    await Promise.all(counts.map((_, i) => hello.promises.startApp(missing).then((value) => {
      counts[i] += 1;
      results.add(value);
    })));
    const took = performance.now() - start;
    peak = Math.max(peak, process.memoryUsage.rss());
    clearInterval(sampler);
    await delay(100);
    const once = counts.every((c) => c === 1);
    const after = [];
    let waited = 0;
    for (const wait of SETTLE_WAITS) {
      await delay(wait - waited);
      waited = wait;
      after.push(await settledRss());
    }
    console.log(`${STARTS} concurrent startApp promises: all settled in ${(took / 1000).toFixed(2)} s, ` +
      `${once ? 'each once' : 'NOT each once'}, results ${[...results].join(', ')}`);
    console.log(`  resident memory: ${mib(before)} before, peak ${mib(peak)} (+${mib(peak - before)}); after ` +
      SETTLE_WAITS.map((w, i) => `${w / 1000} s ${mib(after[i])} (${after[i] >= before ? '+' : ''}${mib(after[i] - before)})`).join(', '));
    verdicts.push([`${STARTS} startApp promises each settle once`, once]);
    verdicts.push(['peak resident memory under +150 MiB', peak - before < 150 * MiB]);
    verdicts.push(['memory within 20 MiB of the start 3 s after', Math.abs(after[1] - before) <= 20 * MiB]);
  } finally {
    machine.deleteKeys(Object.keys(keys));
  }
  console.log();
  for (const [what, met] of verdicts) console.log(`target ${what}: ${met ? 'met' : 'NOT met'}`);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
