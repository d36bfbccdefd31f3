'use strict';
// The inventory over a registry of 3,000 Uninstall subkeys: getAllAppList, a
// lookup of a name that is not installed, getMultiAppInfo with 20 names, and
// the same enumeration done in JavaScript with native-reg and with
// `reg query /s` (Windows only); then getMultiAppInfo with 20,013 names against
// 20,000 subkeys (HELLO_BENCH_BATCH=0 leaves it out). Prints medians and ratios.
//
//   npm run bench:registry        Windows build under Wine (scripts/wine/bench.sh registry)
//   npm run bench:registry:host   host build on the stand-in, for a quick figure
// Env: HELLO_BENCH_RUNS (default 15), HELLO_NATIVE_REG (native-reg's directory;
// set by the script).
const { spawnSync } = require('node:child_process');
const { performance } = require('node:perf_hooks');
const machine = require('../test/support/machine');
const { isWindows, load } = require('../test/support/addon');
const { inventoryKeys, inventoryQuery } = require('./support/inventory');

machine.create();
const addon = load();
const RUNS = Number(process.env.HELLO_BENCH_RUNS) || 15;
const tag = `zzHelloBench${process.pid.toString(36)}x${Date.now().toString(36)}`;
const { reg } = machine;

// The benchmarks' inventory, with a few long and odd entries, as real machines
// have.
function fixture() {
  return inventoryKeys(tag, (values, i, location) => {
    const n = String(i).padStart(4, '0');
    if (i % 97 === 5) {
      values.DisplayIcon = `C:\\${'deep\\'.repeat(100)}app.exe`;
      values.UninstallString = `MsiExec.exe /X{${'0'.repeat(36)}} ${'/quiet '.repeat(200)}`;
    }
    if (i % 101 === 7) values.DisplayIcon = reg.expand('%ProgramFiles%\\Hello\\app.exe');
    if (i % 103 === 9) values.DisplayVersion = reg.dword(0x00320031);
    if (i % 211 === 11) delete values.DisplayName;
    if (i % 307 === 13) values.DisplayName = '';
    if (i % 401 === 17) values.DisplayName = `  ${tag} ${location} ${n}\t`;
  });
}

function median(times) {
  const sorted = [...times].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function time(fn) {
  const start = performance.now();
  const result = fn();
  return { ms: performance.now() - start, result };
}

// The JavaScript way with native-reg: open each location, enumerate, open
// each subkey and read its two values.
function nativeRegList(nativeReg) {
  const roots = { user: nativeReg.HKCU, machine: nativeReg.HKLM, machine32: nativeReg.HKLM };
  const list = [];
  for (const [location, full] of Object.entries(machine.uninstallLocations)) {
    const key = nativeReg.openKey(roots[location], full.slice(full.indexOf('\\') + 1),
      nativeReg.Access.READ | nativeReg.Access.WOW64_64KEY);
    if (!key) continue;
    for (const name of nativeReg.enumKeyNames(key)) {
      const sub = nativeReg.openKey(key, name, nativeReg.Access.READ | nativeReg.Access.WOW64_64KEY);
      if (!sub) continue;
      const displayName = nativeReg.queryValue(sub, 'DisplayName');
      const displayVersion = nativeReg.queryValue(sub, 'DisplayVersion');
      nativeReg.closeKey(sub);
      if (typeof displayName === 'string' && displayName.trim() !== '') {
        list.push({ DisplayName: displayName.trim(), DisplayVersion: displayVersion });
      }
    }
    nativeReg.closeKey(key);
  }
  return list;
}

function regQueryList() {
  let names = 0;
  for (const full of Object.values(machine.uninstallLocations)) {
    const run = spawnSync('reg', ['query', full, '/s'], { encoding: 'utf8', maxBuffer: 1 << 28, windowsHide: true });
    if (run.status !== 0) continue;
    names += (run.stdout.match(/^ {4}DisplayName {4}REG_/gm) || []).length;
  }
  return names;
}

function main() {
  const keys = fixture();
  const ours = (list) => list.filter((e) => e.DisplayName.startsWith(tag)).length;
  const expected = Object.values(keys).filter((v) => typeof v.DisplayName === 'string' && v.DisplayName.trim()).length;
  let t = time(() => machine.setKeys(keys));
  console.log(`filled ${Object.keys(keys).length} Uninstall subkeys (${expected} listed) in ${(t.ms / 1000).toFixed(1)} s; ` +
    `${RUNS} runs each, ${isWindows ? 'Windows build' : 'host build on the stand-in'}`);
  try {
    const query = inventoryQuery(tag);

    const nativeReg = isWindows && process.env.HELLO_NATIVE_REG ? require(process.env.HELLO_NATIVE_REG) : null;
    const cases = [
      ['getAllAppList', () => addon.getAllAppList(), (r) => `${ours(r)} of ours listed`],
      ['getAppVersion (not installed)', () => addon.getAppVersion(`${tag} not installed`, ''), (r) => `"${r}"`],
      ['getMultiAppInfo (20 names)', () => addon.getMultiAppInfo(query),
        (r) => `${Object.values(r).filter((i) => i.Result === 'Success').length} found`],
    ];
    if (nativeReg) cases.push(['native-reg loop', () => nativeRegList(nativeReg), (r) => `${ours(r)} of ours listed`]);
    const times = Object.fromEntries(cases.map(([name]) => [name, []]));
    const notes = {};
    for (let run = 0; run <= RUNS; run++) {
      for (const [name, fn, note] of cases) {
        t = time(fn);
        if (run > 0) times[name].push(t.ms); // run 0 warms up
        notes[name] = note(t.result);
      }
    }
    if (isWindows) {
      times['reg query /s'] = [];
      for (let run = 0; run < Math.min(RUNS, 3); run++) {
        t = time(regQueryList);
        times['reg query /s'].push(t.ms);
        notes['reg query /s'] = `${t.result} DisplayName values`;
      }
    }
    const m = Object.fromEntries(Object.entries(times).map(([name, list]) => [name, median(list)]));
    for (const [name, ms] of Object.entries(m)) {
      console.log(`${name.padEnd(32)} ${ms.toFixed(2).padStart(9)} ms   ${notes[name]}`);
    }
    const ratio = (a, b, target) => {
      if (m[a] === undefined || m[b] === undefined) return;
      const r = m[a] / m[b];
      console.log(`${`${a} / ${b}`.padEnd(58)} ${r.toFixed(2)}x${target ? `   (target <= ${target}x: ${r <= target ? 'met' : 'NOT met'})` : ''}`);
    };
    ratio('getAllAppList', 'native-reg loop', 1.0);
    ratio('getMultiAppInfo (20 names)', 'getAllAppList', 2.0);
    ratio('getAppVersion (not installed)', 'getAllAppList');
    ratio('reg query /s', 'getAllAppList');
    if (!nativeReg && isWindows) console.log('native-reg not given (HELLO_NATIVE_REG): run through npm run bench:registry');
  } finally {
    t = time(() => machine.deleteKeys(Object.keys(keys)));
    console.log(`removed the subkeys in ${(t.ms / 1000).toFixed(1)} s`);
  }
  if (process.env.HELLO_BENCH_BATCH !== '0') batch();
}

// A batch as large as a store's catalogue: 20,013 names (20,000 installed, 13
// not) against 20,000 subkeys. Costs names x entries if each name is compared
// with every entry.
function batch() {
  const SUBKEYS = 20000;
  const keys = {};
  const names = [];
  for (let i = 0; i < SUBKEYS; i++) {
    const n = String(i).padStart(5, '0');
    keys[machine.uninstallKey('machine', `${tag}-batch-${n}`)] = { DisplayName: `${tag} batch ${n}`, DisplayVersion: `2.${i}` };
    names.push(`${tag} batch ${n}`);
  }
  for (let i = 0; i < 13; i++) names.push(`${tag} batch missing ${i}`);
  const query = Object.fromEntries(names.map((n) => [n, '']));
  let t = time(() => machine.setKeys(keys));
  console.log(`filled ${SUBKEYS} Uninstall subkeys in ${(t.ms / 1000).toFixed(1)} s`);
  try {
    const runs = [];
    let found = 0;
    for (let run = 0; run < 3; run++) {
      t = time(() => addon.getMultiAppInfo(query));
      runs.push(t.ms);
      found = Object.values(t.result).filter((i) => i.Result === 'Success').length;
    }
    console.log(`${`getMultiAppInfo (${names.length} names x ${SUBKEYS} subkeys)`.padEnd(32)} ${median(runs).toFixed(2).padStart(9)} ms   ` +
      `${found} found; runs ${runs.map((ms) => ms.toFixed(0)).join(', ')} ms`);
  } finally {
    t = time(() => machine.deleteKeys(Object.keys(keys)));
    console.log(`removed the subkeys in ${(t.ms / 1000).toFixed(1)} s`);
  }
}

main();
