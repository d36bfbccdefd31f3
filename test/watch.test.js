'use strict';
// watchApps on the machine: its snapshot follows the registry, and the events
// since ready tell exactly what changed, whoever changes the Uninstall keys.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const machine = require('./support/machine');
const { isWindows, programsDir } = require('./support/addon');
const { recorder, assertContract, ensureSoftwareKeys } = require('./support/watch');
const { startChurn } = require('./support/churn-launcher');

machine.create();
const hello = require('..');

const tag = `zzHelloWatch${process.pid.toString(36)}x${Date.now().toString(36)}`;
// Before any watcher: this process's turn at the registry, and the keys above
// the locations (a fresh stand-in machine has no Uninstall key at all).
ensureSoftwareKeys(tag);
test.after(() => machine.removeAddedKeys());

const ours = (list) => list.filter((e) => e.DisplayName.startsWith(tag));
const has = (name, version) => (apps) => apps.some((e) => e.DisplayName === name && e.DisplayVersion === version);
const lacks = (name) => (apps) => !apps.some((e) => e.DisplayName === name);

test('an add, an update and a removal in each location, the 32-bit one included, are told once each', async (t) => {
  const watcher = hello.watchApps({ debounce: 50 });
  t.after(() => watcher.close());
  const rec = recorder(watcher);
  await rec.ready();
  assert.deepEqual(watcher.apps(), hello.getAllAppList());
  for (const location of ['user', 'machine', 'machine32']) {
    const name = `${tag} ${location}`;
    const key = machine.uninstallKey(location, `${tag}-${location}`);
    machine.setKeys({ [key]: { DisplayName: name, DisplayVersion: '1.0' } });
    await rec.until(has(name, '1.0'));
    machine.setKeys({ [key]: { DisplayVersion: '2.0' } });
    await rec.until(has(name, '2.0'));
    machine.deleteKeys([key]);
    await rec.until(lacks(name));
    assert.deepEqual(ours(rec.added()).filter((e) => e.DisplayName === name), [{ DisplayName: name, DisplayVersion: '1.0' }]);
    assert.deepEqual(ours(rec.updated()).filter((e) => e.DisplayName === name),
      [{ DisplayName: name, DisplayVersion: '2.0', PreviousVersion: '1.0' }]);
    assert.deepEqual(ours(rec.removed()).filter((e) => e.DisplayName === name), [{ DisplayName: name, DisplayVersion: '2.0' }]);
  }
  assertContract(rec, watcher, hello.getAllAppList);
  assert.deepEqual(rec.errors, []);
});

test('200 keys added at once are told as exactly 200 additions, and their removal as 200 removals', async (t) => {
  const watcher = hello.watchApps({ debounce: 100 });
  t.after(() => watcher.close());
  const rec = recorder(watcher);
  await rec.ready();
  const keys = {};
  const names = [];
  for (let i = 0; i < 200; i++) {
    const name = `${tag} burst ${String(i).padStart(3, '0')}`;
    names.push(name);
    keys[machine.uninstallKey('machine', `${tag}-burst-${i}`)] = { DisplayName: name, DisplayVersion: `1.${i}` };
  }
  machine.setKeys(keys);
  await rec.until((apps) => ours(apps).length === 200);
  assert.deepEqual(ours(rec.added()).map((e) => e.DisplayName).sort(), names);
  machine.deleteKeys(Object.keys(keys));
  await rec.until((apps) => ours(apps).length === 0);
  assert.deepEqual(ours(rec.removed()).map((e) => e.DisplayName).sort(), names);
  assert.deepEqual(ours(rec.updated()), []);
  assertContract(rec, watcher, hello.getAllAppList);
});

test('applications that stay are never told as removed while another program churns other keys', {
  skip: isWindows && !fs.existsSync(path.join(programsDir, 'registry_churn.exe')) ? 'registry_churn.exe is not built' : false,
  timeout: 180000,
}, async (t) => {
  const stable = {};
  for (let i = 0; i < 50; i++) {
    stable[machine.uninstallKey('machine', `${tag}-stable-${i}`)] = { DisplayName: `${tag} stable ${i}`, DisplayVersion: '1' };
  }
  machine.setKeys(stable);
  const churnSubkey = `!${tag}-churn`;
  const churnKey = machine.uninstallKey('machine', churnSubkey);
  const churnName = `${tag} churn`;
  t.after(() => machine.deleteKeys([churnKey, ...Object.keys(stable)]));

  const watcher = hello.watchApps({ debounce: 20 });
  t.after(() => watcher.close());
  const rec = recorder(watcher);
  await rec.ready();
  assert.equal(ours(watcher.apps()).length, 50);

  const stopFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'hello-watch-')), 'stop');
  const churn = startChurn({
    parentKey: machine.uninstallLocations.machine, names: [churnSubkey], boundMs: isWindows ? 60000 : 20000,
    stopFile: isWindows ? stopFile : machine.hostPath(stopFile), displayName: churnName,
  });
  // Meanwhile one of the stable ones gets a new version.
  await rec.until((apps) => apps.some((e) => e.DisplayName === churnName), 60000);
  const updatedKey = Object.keys(stable)[7];
  machine.setKeys({ [updatedKey]: { DisplayVersion: '2' } });
  await rec.until(has(`${tag} stable 7`, '2'), 60000);
  // Let the churn go on for a while with the watcher following it.
  await new Promise((resolve) => setTimeout(resolve, isWindows ? 4000 : 2000));
  fs.writeFileSync(isWindows ? stopFile : machine.hostPath(stopFile), '');
  const added = await churn;
  assert.ok(added > 10, `the churn added ${added} keys`);
  await rec.until(lacks(churnName));

  const stableNames = new Set(Object.values(stable).map((v) => v.DisplayName));
  assert.deepEqual(rec.removed().filter((e) => stableNames.has(e.DisplayName)), []);
  assert.deepEqual(rec.added().filter((e) => stableNames.has(e.DisplayName)), []);
  assert.deepEqual(ours(rec.updated()), [{ DisplayName: `${tag} stable 7`, DisplayVersion: '2', PreviousVersion: '1' }]);
  // What was told of the churn's key alternates: added, removed, added, ...
  const told = rec.changes.flatMap((c) => [...c.removed, ...c.added].filter((e) => e.DisplayName === churnName)
    .map((e) => (c.added.includes(e) ? '+' : '-')));
  assert.match(told.join(''), /^(\+-)+$/);
  assertContract(rec, watcher, hello.getAllAppList);
});

// A fresh Node.js running script with the package as `hello`; resolves to
// { code, signal, out, took } when it ends, or stays running: `child`.
function runChild(script, onLine = () => {}) {
  const prelude = `const hello = require(${JSON.stringify(path.join(__dirname, '..'))});
    const say = (line) => console.log(line);\n`;
  const started = Date.now();
  const child = spawn(process.execPath, ['-e', prelude + script], { env: process.env });
  let out = '';
  let err = '';
  let pending = '';
  child.stdout.on('data', (chunk) => {
    out += chunk;
    pending += chunk;
    let at;
    while ((at = pending.indexOf('\n')) >= 0) {
      onLine(pending.slice(0, at).trim());
      pending = pending.slice(at + 1);
    }
  });
  child.stderr.on('data', (chunk) => { err += chunk; });
  const ended = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal, out, err, took: Date.now() - started })));
  return { child, ended };
}

const within = (promise, ms, what) => Promise.race([promise,
  new Promise((resolve, reject) => setTimeout(() => reject(new Error(`${what} within ${ms} ms`)), ms).unref())]);

test('persistent and close: a process with an open persistent watcher stays, one without ends by itself', async (t) => {
  const cases = [
    { name: 'a watcher that is not persistent holds nothing', script: `
        const w = hello.watchApps({ persistent: false });
        w.ready.then(() => say('ready'));`, stays: false },
    { name: 'a closed watcher holds nothing', script: `
        const w = hello.watchApps();
        w.ready.then(() => { say('ready'); w.close(); w.close(); });`, stays: false, says: 'ready' },
    { name: 'a watcher closed before its first snapshot holds nothing', script: `
        const w = hello.watchApps();
        w.close();
        w.ready.catch((e) => say(e.code));`, stays: false, says: 'ERR_HELLO_WATCH_CLOSED' },
    { name: 'a persistent watcher keeps the process alive', script: `
        const w = hello.watchApps();
        w.ready.then(() => say('ready'));`, stays: true, says: 'ready' },
  ];
  for (const { name, script, stays, says } of cases) {
    let saw = null;
    const saidIt = new Promise((resolve) => { saw = resolve; });
    const { child, ended } = runChild(script, (line) => { if (line === says) saw(); });
    if (stays) {
      await within(saidIt, 60000, `${name}: it said ${says}`);
      const early = await Promise.race([ended, new Promise((resolve) => setTimeout(() => resolve(null), 2000))]);
      assert.equal(early, null, `${name}: it ended (${early && early.err})`);
      child.kill();
      await ended;
    } else {
      const end = await within(ended, 60000, `${name}: it ended by itself`);
      assert.equal(end.code, 0, `${name}: ${end.err}`);
      if (says) assert.ok(end.out.split(/\r?\n/).includes(says), `${name}: ${end.out}`);
    }
    t.diagnostic(`${name}: ok`);
  }
});

test('a worker terminated with watchers open ends them; the other watchers go on', async () => {
  const script = `
    const { Worker } = require('node:worker_threads');
    const main = hello.watchApps({ debounce: 20 });
    const worker = new Worker(${JSON.stringify(`
      const { parentPort } = require('node:worker_threads');
      const hello = require(${JSON.stringify(path.join(__dirname, '..'))});
      const watchers = [hello.watchApps({ debounce: 0 }), hello.watchApps({ debounce: 0, persistent: false })];
      Promise.all(watchers.map((w) => w.ready)).then(() => parentPort.postMessage('ready'));
      watchers[0].on('change', () => parentPort.postMessage('change'));
    `)}, { eval: true });
    worker.on('message', async (m) => {
      if (m === 'ready') { await main.ready; say('ready'); }
      if (m === 'change') {
        const started = Date.now();
        await worker.terminate();
        say('terminated ' + (Date.now() - started));
      }
    });
    main.on('change', ({ added }) => {
      if (added.some((e) => e.DisplayName === ${JSON.stringify(`${tag} after`)})) { say('after'); main.close(); }
    });`;
  const lines = [];
  let next = null;
  const { ended } = runChild(script, (line) => { lines.push(line); if (next) next(line); });
  const saw = (prefix) => within(new Promise((resolve) => {
    const found = lines.find((l) => l.startsWith(prefix));
    if (found) return resolve(found);
    next = (line) => { if (line.startsWith(prefix)) resolve(line); };
  }), 60000, `the child said ${prefix}`);
  await saw('ready');
  machine.setKeys({ [machine.uninstallKey('user', `${tag}-before`)]: { DisplayName: `${tag} before`, DisplayVersion: '1' } });
  const terminated = await saw('terminated');
  // The teardown is bounded as every environment's is (about a second).
  assert.ok(Number(terminated.split(' ')[1]) < 5000, terminated);
  machine.setKeys({ [machine.uninstallKey('user', `${tag}-after`)]: { DisplayName: `${tag} after`, DisplayVersion: '1' } });
  const end = await within(ended, 60000, 'the child ended by itself');
  assert.equal(end.signal, null, end.err);
  assert.equal(end.code, 0, end.err);
  assert.ok(lines.includes('after'), end.out);
});
