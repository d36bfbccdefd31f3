'use strict';
// The promise forms (require('hello-addon').promises, hello-addon/promises):
// each against its synchronous twin on the same machine, bad arguments, many
// in flight beside a start held at its elevation prompt, and promises
// abandoned by a worker thread that is terminated; the threads they run on.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const machine = require('./support/machine');
const { isWindows, logCollector } = require('./support/addon');
const { delay } = require('./support/requests');

machine.create();
const repo = path.join(__dirname, '..');
// The package loads the module itself: its sync forms are the twins, and its
// logger gets the records of both.
const hello = require(repo);
const { promises } = hello;
const log = logCollector();
hello.initLogger(log.callback);
test.after(() => machine.removeAddedKeys());

const tag = `Zqx Promise ${process.pid.toString(36)}`;
const keyOf = (location, n) => machine.uninstallKey(location, `ZqxPromise${process.pid}.${n}`);
const names = {
  one: `${tag} One`,
  two: `${tag} Two`,
  three: `${tag} Three`,
  both: `${tag} Both`,
  wide: `${tag} Phötö Ëditor 写真`,
  missing: `${tag} Not Installed`,
};
const tool = machine.addProgram('ZqxPromise\\tool.exe');
const machineKey = keyOf('machine', 'two');
machine.setKeys({
  [keyOf('user', 'one')]: { DisplayName: names.one, DisplayVersion: '1.0', DisplayIcon: `"${tool}",0`,
    UninstallString: 'C:\\nowhere\\one\\remove.exe /S' },
  [machineKey]: { DisplayName: names.two, DisplayVersion: '2.0.1' },
  [keyOf('machine32', 'three')]: { DisplayName: names.three, DisplayIcon: 'C:\\nowhere\\three.ico' },
  [keyOf('user', 'both')]: { DisplayName: names.both, DisplayVersion: 'user' },
  [keyOf('machine', 'both')]: { DisplayName: names.both, DisplayVersion: 'machine' },
  [keyOf('machine', 'wide')]: { DisplayName: names.wide, DisplayVersion: '4.0-ß' },
});
if (!isWindows) {
  machine.addDrive('C');
  machine.setAppsFolder([[`${tag} Folder`, 'Zqx.Promise.Folder!App'], ['Zqx Other', 'Zqx.Other!App']]);
  machine.setMachineId('{zqx-promise-machine}');
  machine.setProductName('Zqx Promise Desktop');
}
const missingDrive = `${machine.missingDrive()}:\\`;

const strip = (text) => text.replace(/^(main|thread) /, '');

// Records of a call made on another thread arrive through a queue: wait for
// count of them, and a little longer for any that should not be there.
async function recordsAfter(count) {
  for (let i = 0; i < 400 && log.records.length < count; i++) await delay(10);
  await delay(30);
  return log.records.slice();
}

test('each promise form resolves with what its synchronous twin returns, its records tagged as another thread\'s', async () => {
  const withPrototype = Object.assign(Object.create({ [names.two]: '' }), { [names.one]: '' });
  const cases = [
    ['getAllAppList', []],
    ['getAppsFolderInfo', []],
    ['getDeviceId', []],
    ['getProductName', []],
    ['getDiskCapacity', [missingDrive]],
    ['getDiskCapacity', ['']],
    ['getAppVersion', [names.one, '']],
    ['getAppVersion', [names.two, machineKey]],
    ['getAppVersion', [names.three, '']],
    ['getAppVersion', [names.both, '']],
    ['getAppVersion', [names.wide, '']],
    ['getAppVersion', [names.missing, machineKey]],
    ['getAppVersion', [names.one, '', 'ignored']],
    ['getMultiAppInfo', [{}]],
    ['getMultiAppInfo', [{ [names.one]: '', [names.missing]: '', [names.wide]: '' }]],
    ['getMultiAppInfo', [{ [names.two]: machineKey, [names.three]: 'HKEY_CURRENT_USER\\nowhere' }]],
    // The coercion and the names of the prototype chain, as the host reads them.
    ['getMultiAppInfo', [withPrototype]],
    ['getMultiAppInfo', [{ 10: '', 2: '', [names.both]: '' }]],
    ['getMultiAppInfo', ['ab']],
    ['getMultiAppInfo', [[names.one, '']]],
    ['getMultiAppInfo', [42]],
    ['getMultiAppInfo', [new Proxy({ [names.one]: '' }, {})]],
    ['startApp', [names.one]],
    ['startApp', [names.missing]],
    ['startApp', [42]],
    ['startApp', []],
  ];
  if (!isWindows) cases.push(['startApp', [`${tag} Folder`]], ['getDiskCapacity', ['C:\\']]);
  for (const [name, args] of cases) {
    const what = `${name}(${args.map((a) => JSON.stringify(a)).join(', ')})`;
    log.clear();
    const launched = isWindows ? 0 : machine.launches().length;
    const expected = hello[name](...args);
    const syncRecords = log.records.slice();
    const syncLaunches = isWindows ? [] : machine.launches().slice(launched);
    assert.ok(syncRecords.every((r) => r.text.startsWith('main ')), what);

    log.clear();
    const resolved = await promises[name](...args);
    if (name === 'getDiskCapacity' && expected > 0) {
      // A drive that exists: other processes write to its disk meanwhile (the next test holds the figure).
      assert.ok(Math.abs(resolved - expected) <= 64, `${what}: ${resolved} beside ${expected}`);
    } else {
      assert.deepStrictEqual(resolved, expected, what);
    }
    const records = await recordsAfter(syncRecords.length);
    assert.ok(records.every((r) => r.text.startsWith('thread ')), `${what}: ${records.map((r) => r.text)}`);
    assert.deepEqual(records.map((r) => [r.file, r.level, strip(r.text)]),
      syncRecords.map((r) => [r.file, r.level, strip(r.text)]), what);
    if (!isWindows) {
      // The same start, the same way, but for its process id.
      const made = machine.launches().slice(launched + syncLaunches.length);
      const same = (list) => list.map(({ pid, ...rest }) => rest);
      assert.deepEqual(same(made), same(syncLaunches), what);
    }
  }
});

test('free space of a drive that exists is the synchronous form\'s figure', async () => {
  // Other processes write to the same disk meanwhile: the figure may move by a little.
  const drive = isWindows ? (process.env.SystemDrive || 'C:') : 'C:\\';
  const before = hello.getDiskCapacity(drive);
  const promised = await promises.getDiskCapacity(drive);
  const after = hello.getDiskCapacity(drive);
  assert.ok(before >= 0, `free space of ${drive}: ${before}`);
  assert.ok(promised >= Math.min(before, after) - 64 && promised <= Math.max(before, after) + 64,
    `${promised} beside ${before} and ${after}`);
});

// Answers of more rows than a turn takes are filled over several turns, by
// the synchronous forms' own row builders; a count off the parts' sizes
// shows a row lost or doubled at a boundary.
test('answers of thousands of rows equal the synchronous ones, row for row', async () => {
  const count = 2345;
  const big = {};
  const query = {};
  for (let i = 0; i < count; i++) {
    const name = `${tag} Row ${String(i).padStart(4, '0')}`;
    big[keyOf(['user', 'machine', 'machine32'][i % 3], `row${i}`)] = { DisplayName: name, DisplayVersion: `3.${i}`, UninstallString: `C:\\nowhere\\row${i}\\remove.exe` };
    if (i % 2 === 0) query[name] = '';
  }
  for (let i = 0; i < 20; i++) query[`${names.missing} ${i}`] = '';
  machine.setKeys(big);
  if (!isWindows) {
    machine.setAppsFolder(Array.from({ length: count }, (_, i) => [`${tag} App ${i}`, `Zqx.Promise.App${i}!App`]));
  }
  try {
    const cases = [['getAllAppList', []], ['listApps', []], ['getMultiAppInfo', [query]], ['getAppsFolderInfo', []]];
    const answers = await Promise.all(cases.map(([name, args]) => promises[name](...args)));
    cases.forEach(([name, args], i) => {
      const expected = hello[name](...args);
      const size = Array.isArray(expected) ? expected.length : Object.keys(expected).length;
      if (name !== 'getAppsFolderInfo' || !isWindows) assert.ok(size > 1000, `${name}: ${size} rows`);
      assert.deepEqual(answers[i], expected, name);
      if (!Array.isArray(expected)) assert.deepEqual(Object.keys(answers[i]), Object.keys(expected), `${name}: key order`);
    });
  } finally {
    machine.deleteKeys(Object.keys(big));
    if (!isWindows) {
      machine.setAppsFolder([[`${tag} Folder`, 'Zqx.Promise.Folder!App'], ['Zqx Other', 'Zqx.Other!App']]);
    }
  }
});

test('a bad argument rejects at once with the synchronous form\'s error and queues nothing', async () => {
  const cases = [
    ['getDiskCapacity', []],
    ['getDiskCapacity', [5]],
    ['getDiskCapacity', [null]],
    ['getDiskCapacity', [new String('C:')]],
    ['getDiskCapacity', [Symbol('C:')]],
    ['getAppVersion', []],
    ['getAppVersion', [names.one]],
    ['getAppVersion', [1, '']],
    ['getAppVersion', [names.one, {}]],
    ['getMultiAppInfo', []],
    ['getMultiAppInfo', [null]],
    ['getMultiAppInfo', [undefined]],
    ['getMultiAppInfo', [{ [names.one]: 1 }]],
    ['getMultiAppInfo', [{ [names.one]: '', [names.two]: undefined }]],
    ['getMultiAppInfo', [{ [names.one]: new String('') }]],
    ['getMultiAppInfo', [Object.create({ [names.one]: null })]],
    ['getMultiAppInfo', [[names.one, 5]]],
    ['getMultiAppInfo', [new Uint8Array(2)]],
  ];
  for (const [name, args] of cases) {
    const what = `${name}(${args.map((a) => String(typeof a === 'symbol' ? 'a symbol' : JSON.stringify(a))).join(', ')})`;
    let thrown = null;
    try {
      hello[name](...args);
    } catch (error) {
      thrown = error;
    }
    assert.ok(thrown instanceof Error, `${what} throws`);
    log.clear();
    const promise = promises[name](...args);
    assert.ok(promise instanceof Promise, what);
    // Settled before any other event of the loop.
    const outcome = await Promise.race([
      promise.then(() => 'resolved', (error) => error),
      new Promise((resolve) => setImmediate(() => resolve('pending'))),
    ]);
    assert.ok(outcome instanceof Error, `${what}: ${outcome}`);
    assert.equal(outcome.constructor, thrown.constructor, what);
    assert.equal(outcome.message, thrown.message, what);
  }
  // Nothing was looked up: no record came from any thread.
  await delay(100);
  assert.deepEqual(log.records.filter((r) => r.text.startsWith('thread ')), []);
});

test('twenty queries in flight each settle once with their own result', async () => {
  const versions = {};
  const keys = {};
  for (let i = 0; i < 12; i++) {
    const name = `${tag} Many ${i}`;
    versions[name] = `${i}.${i * 7}`;
    keys[keyOf(i % 2 ? 'user' : 'machine', `many${i}`)] = { DisplayName: name, DisplayVersion: versions[name] };
  }
  machine.setKeys(keys);
  const many = Object.keys(versions);
  const calls = [
    ...many.map((name) => ['getAppVersion', [name, '']]),
    ['getMultiAppInfo', [Object.fromEntries(many.slice(0, 5).map((n) => [n, '']))]],
    ['getMultiAppInfo', [Object.fromEntries(many.slice(5).map((n) => [n, '']))]],
    ['getMultiAppInfo', [{ [names.missing]: '' }]],
    ['getAllAppList', []],
    ['getDiskCapacity', [missingDrive]],
    ['getDeviceId', []],
    ['getProductName', []],
    ['getAppsFolderInfo', []],
  ];
  assert.equal(calls.length, 20);
  const expected = calls.map(([name, args]) => hello[name](...args));
  assert.deepEqual(expected.slice(0, 12), many.map((name) => versions[name]));
  const settled = calls.map(() => 0);
  const results = await Promise.all(calls.map(([name, args], i) => promises[name](...args).then((value) => {
    settled[i] += 1;
    return value;
  })));
  await delay(20);
  assert.deepEqual(settled, calls.map(() => 1));
  calls.forEach(([name], i) => assert.deepStrictEqual(results[i], expected[i], `${i}: ${name}`));
});

test('identical queries in flight each get an answer of their own, and leave the records six calls would', async () => {
  const query = { [names.one]: '', [names.missing]: '' };
  const forms = [['getAllAppList', []], ['getMultiAppInfo', [query]], ['getAppsFolderInfo', []], ['getDeviceId', []]];
  for (const [name, args] of forms) {
    log.clear();
    const expected = hello[name](...args);
    const once = log.records.map((r) => [r.file, r.level, strip(r.text)]);
    log.clear();
    const answers = await Promise.all(Array.from({ length: 6 }, () => promises[name](...args)));
    const records = (await recordsAfter(6 * once.length)).map((r) => [r.file, r.level, strip(r.text)]);
    const sorted = (list) => list.map((r) => JSON.stringify(r)).sort();
    assert.deepEqual(sorted(records), sorted(Array.from({ length: 6 }, () => once).flat()), `${name}: records`);
    for (const answer of answers) assert.deepStrictEqual(answer, expected, name);
    if (typeof expected !== 'object') continue;
    assert.equal(new Set(answers).size, answers.length, `${name}: one object each`);
    // A caller that changes its answer changes no other's.
    const first = Array.isArray(answers[0]) ? answers[0][0] : answers[0][names.one];
    if (first !== undefined) first.changed = true;
    for (const answer of answers.slice(1)) assert.deepStrictEqual(answer, expected, `${name} after a change`);
  }
});

test('different lookups in flight together each get the synchronous answer, and leave the records their calls would', async () => {
  // A key without a display name: each lookup passes over it, and the empty
  // name finds it.
  const emptyKey = keyOf('machine', 'empty');
  machine.setKeys({ [emptyKey]: { DisplayName: '' } });
  try {
    // The listing holds one thread while the lookups queue behind the first
    // of them; those queued together run one after another over one reading.
    const calls = [
      ['getAllAppList', []],
      ['getAppVersion', [names.one, '']],
      ['getAppVersion', [names.two, machineKey]],
      ['getAppVersion', [names.three, '']],
      ['getAppVersion', [names.missing, '']],
      ['getMultiAppInfo', [{ [names.both]: '', [names.wide]: '', [names.missing]: machineKey }]],
      ['getMultiAppInfo', [{ [names.two]: '', [names.three]: '' }]],
      ['getAppVersion', [names.one, '']],
      ['getAppVersion', ['', '']],
      ['getMultiAppInfo', [{ [names.one]: '' }]],
    ];
    const line = (r) => JSON.stringify([r.file, r.level, strip(r.text)]);
    log.clear();
    const expected = calls.map(([name, args]) => hello[name](...args));
    const once = log.records.map(line).sort();
    log.clear();
    const answers = await Promise.all(calls.map(([name, args]) => promises[name](...args)));
    const records = (await recordsAfter(once.length)).map(line).sort();
    assert.deepEqual(records, once);
    answers.forEach((answer, i) => assert.deepStrictEqual(answer, expected[i], `${i}: ${calls[i][0]}`));
  } finally {
    machine.deleteKeys([emptyKey]);
  }
});

test('no query waits behind starts held at their elevation prompts, and each start runs on its own', {
  skip: isWindows ? 'an elevation prompt that a test holds open is the stand-in\'s; Wine has no prompt' : false,
}, async () => {
  machine.setAppsFolder([]);
  const second = `${tag} Second Start`;
  const secondTool = machine.addProgram('ZqxPromise\\second.exe');
  machine.setKeys({ [keyOf('machine', 'second')]: { DisplayName: second, DisplayIcon: secondTool } });
  // Machine-wide, so that it asks for elevation.
  const firstStart = `${tag} First Start`;
  machine.setKeys({ [keyOf('machine', 'first')]: { DisplayName: firstStart, DisplayIcon: `"${tool}",0` } });
  const prompt = machine.holdElevationPrompt();
  const launched = machine.launches().length;
  try {
    log.clear();
    const state = { first: 'pending', second: 'pending' };
    const first = promises.startApp(firstStart).then((r) => { state.first = r; });
    const next = promises.startApp(second).then((r) => { state.second = r; });
    // Both starts reach the prompt: neither waits behind the other.
    for (let i = 0; i < 400 && log.find('enter StartProcess:appPath=').length < 2; i++) await delay(10);
    assert.deepEqual(log.find('enter StartProcess:appPath=').map((r) => strip(r.text).replace(/:\d+ /, ': ')).sort(),
      [`StartProcess: enter StartProcess:appPath=${tool}, para=`,
        `StartProcess: enter StartProcess:appPath=${secondTool}, para=`].sort());

    const calls = [
      ...Array.from({ length: 8 }, (_, i) => ['getAppVersion', [i % 2 ? names.one : names.two, '']]),
      ...Array.from({ length: 6 }, () => ['getMultiAppInfo', [{ [names.wide]: '', [names.missing]: '' }]]),
      ['getAllAppList', []], ['getAllAppList', []], ['getAppsFolderInfo', []],
      ['getDeviceId', []], ['getProductName', []], ['getDiskCapacity', ['C:\\']],
    ];
    const expected = calls.map(([name, args]) => hello[name](...args));
    const results = await Promise.all(calls.map(([name, args]) => promises[name](...args)));
    calls.slice(0, -1).forEach(([name], i) => assert.deepStrictEqual(results[i], expected[i], `${i}: ${name}`));
    assert.equal(typeof results.at(-1), 'number');
    assert.deepEqual(state, { first: 'pending', second: 'pending' }, 'the starts are still at their prompt');
    assert.deepEqual(machine.launches().slice(launched), [], 'nothing was started yet');

    await prompt.answer('');
    await Promise.all([first, next]);
    assert.deepEqual(state, { first: true, second: true });
    assert.deepEqual(machine.launches().slice(launched).map((l) => [l.api, l.file, l.elevated]).sort(),
      [['ShellExecuteExW', tool, true], ['ShellExecuteExW', secondTool, true]].sort());
  } finally {
    prompt.release();
  }
});

test('a declined prompt gives the synchronous form\'s true and its record, from another thread', {
  skip: isWindows ? 'the elevation answer is a fixture of the stand-in' : false,
}, async () => {
  machine.setAppsFolder([]);
  const declined = `${tag} Declined Start`;
  machine.setKeys({ [keyOf('machine', 'declined')]: { DisplayName: declined, DisplayIcon: `"${tool}",0` } });
  const prompt = machine.holdElevationPrompt();
  try {
    log.clear();
    const start = promises.startApp(declined);
    await prompt.answer('decline\n');
    assert.equal(await start, true);
    const failures = (await recordsAfter(1)).filter((r) => r.level === 5);
    assert.deepEqual(failures.map((r) => [r.file, r.text.replace(/:\d+ /, ': ')]),
      [['commonFunc', 'thread StartProcess: Create process failed!']]);
  } finally {
    prompt.release();
    machine.declineElevation(false);
  }
});

// A client in a process of its own (test/support/children/abandoning-client.js).
test('promises of a terminated worker thread are abandoned: no crash, nothing left, the process ends by itself', async (t) => {
  const calls = [
    ['getAllAppList', []], ['getMultiAppInfo', [{ [names.one]: '', [names.missing]: '' }]],
    ['getAppVersion', [names.two, '']], ['getDeviceId', []], ['startApp', [names.missing]],
  ];
  const run = spawnSync(process.execPath, [path.join(__dirname, 'support', 'children', 'abandoning-client.js'), JSON.stringify(calls)],
    { encoding: 'utf8', timeout: 120000 });
  assert.equal(run.signal, null, `ended by ${run.signal}: ${run.stderr}`);
  assert.equal(run.status, 0, run.stderr);
  const summary = JSON.parse(run.stdout.trim().split('\n').pop());
  assert.equal(summary.rounds.length, 12);
  for (const { settled } of summary.rounds) assert.ok(settled >= 0 && settled <= calls.length, JSON.stringify(summary.rounds));
  assert.equal(summary.same, true);
  t.diagnostic(`terminate took ${summary.rounds.map((r) => r.terminateMs.toFixed(1)).join(', ')} ms` +
    (summary.held ? `; ${summary.held.terminateMs.toFixed(0)} ms with a query held 200 ms in its native call` : ''));
  if (!isWindows) {
    // The held query's promise was never settled; its thread went with it.
    assert.equal(summary.held.settled, 0);
    assert.ok(summary.held.terminateMs >= 150, 'the teardown waited for the native call');
    // A worker terminated while its answer of 40,000 rows was half built:
    // the same answer, left alone, settled well after its listing ended.
    assert.equal(summary.building.wholeSettled, 1);
    assert.equal(summary.building.settled, 0);
    t.diagnostic(`40,000 rows settled ${summary.building.buildMs.toFixed(1)} ms after their listing ended; the other worker was terminated then`);
    assert.ok(summary.building.buildMs > 5, 'the answer was built at once: the termination did not meet it half built');
    assert.equal(summary.after, summary.baseline, `threads: ${summary.baseline} before, ${summary.after} after`);
  }
});

// A client in a process of its own, any worker it makes watched by
// test/support/children/pool-probe.js (`probe`); `settle(promise)` gives {value} or
// {error: its code or message}; the body ends with report(value).
function probedClient(body) {
  const script = `
    const probe = require(${JSON.stringify(require.resolve('./support/children/pool-probe'))});
    const hello = require(${JSON.stringify(repo)});
    const names = ${JSON.stringify(names)};
    const report = (value) => console.log('REPORT ' + JSON.stringify(value));
    const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error: error.code || error.message }));
    (async () => { ${body} })();`;
  const child = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 120000, env: process.env });
  assert.equal(child.signal, null, `ended by ${child.signal}: ${child.stderr}`);
  assert.equal(child.status, 0, child.stderr);
  const line = child.stdout.split('\n').find((l) => l.startsWith('REPORT '));
  assert.ok(line, child.stdout + child.stderr);
  return JSON.parse(line.slice(7));
}

test('no worker thread is made; starts run two at a time and queries two at a time on native threads, the rest wait their turn, and none is left 3 s after', () => {
  const got = probedClient(`
    const fs = require('node:fs');
    const { promiseThreads } = require(${JSON.stringify(path.join(repo, 'lib', 'companion.js'))});
    // The process's threads as the system counts them (Linux), once the
    // synchronous forms have made whatever the module itself keeps.
    const threads = () => (process.platform === 'linux' ? fs.readdirSync('/proc/self/task').length : null);
    hello.startApp(names.missing);
    hello.getAppVersion(names.two, '');
    const before = threads();
    const counts = new Array(40).fill(0);
    const starts = counts.map((_, i) => hello.promises.startApp(names.missing).then((value) => { counts[i] += 1; return value; }));
    const queries = await Promise.all(Array.from({ length: 20 }, () => hello.promises.getAppVersion(names.two, '')));
    const results = await Promise.all(starts);
    const { mostQueries, mostStarts } = promiseThreads();
    // An idle thread ends within a second or so; a loaded machine may take a while to let it go.
    const idle = () => { const t = promiseThreads(); return t.queries + t.starts + t.readers === 0; };
    for (let waited = 0; waited < 10000 && (waited < 3000 || !idle()); waited += 250) await delay(250);
    const { queries: aliveQueries, starts: aliveStarts, readers: aliveReaders } = promiseThreads();
    report({
      results: [...new Set(results)], counts: [...new Set(counts)], queries: [...new Set(queries)],
      most: { starts: mostStarts, queries: mostQueries }, alive: { starts: aliveStarts, queries: aliveQueries, readers: aliveReaders },
      workers: probe.workers.length, threads: { before, after: threads() },
    });`);
  const { threads, ...rest } = got;
  assert.deepEqual(rest, {
    results: [false], counts: [1], queries: ['2.0.1'], most: { starts: 2, queries: 2 }, alive: { starts: 0, queries: 0, readers: 0 },
    workers: 0,
  });
  if (process.platform === 'linux') assert.equal(threads.after, threads.before, 'the system\'s thread count is back where it was');
});
