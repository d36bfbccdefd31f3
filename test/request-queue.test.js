'use strict';
// How many requests run at once: at most eight of a kind, the rest queued in
// order, and requests for one application (uninstalls) or one installer path
// (installs) one at a time, each later one with its own flow once the earlier
// one has ended.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const machine = require('./support/machine');
const { startSuite } = require('./support/suite');
const { isWindows } = require('./support/addon');
const { install, uninstall, delay, logged, finalized } = require('./support/requests');

const { addon, log } = startSuite();

const MAX_RUNNING = 8;
const name = (tag) => `Hello Queue ${tag}`;
const key = (tag) => machine.uninstallKey('user', `HelloQueue.${tag}`);
const threads = () => fs.readdirSync('/proc/self/task').length;
const starts = (what) => log.find(`enter ${what}:appPath=`).map((r) => r.text.split('appPath=')[1].replace(/, para=.*$/, ''));

// A file the held programs wait for; released once.
function releaseFile(tag) {
  const file = `${machine.programsFolder()}\\hello-queue-release-${tag}`;
  test.after(() => fs.writeFileSync(machine.hostPath(file), ''));
  return { file, release: () => fs.writeFileSync(machine.hostPath(file), '') };
}

test('500 uninstalls of one application: one uninstaller, a bounded number of threads, each outcome once', async () => {
  const uninstaller = machine.addRegistryProgram('hello-queue-uninstall-many', [{ wait: 1000 }, { deleteKeys: [key('Many')] }]);
  machine.setKeys({ [key('Many')]: { DisplayName: name('Many'), UninstallString: `"${uninstaller}"` } });
  const before = isWindows ? 0 : threads();
  let most = before;
  const sampler = isWindows ? null : setInterval(() => { most = Math.max(most, threads()); }, 2);
  log.clear();
  const requests = Array.from({ length: 500 }, () => uninstall(addon, name('Many')));
  const results = await Promise.all(requests.map((r) => r.outcome));
  if (sampler) clearInterval(sampler);
  if (!isWindows) console.log(`threads: ${before} before, ${most} at most with 500 uninstalls in flight`);
  await finalized(log, 'UninstallAsyncWorker', 500);
  requests.forEach((r) => assert.equal(r.calls.length, 1));
  // The first sees its key go; each later one runs after it and finds nothing.
  assert.deepEqual([results[0].Result, results[0].ErrMsg], ['Success', 'NULL']);
  assert.deepEqual(new Set(results.slice(1).map((r) => r.ErrMsg)), new Set(['Get uninstall path is empty!']));
  assert.equal(starts('StartProcess').length, 1);
  if (!isWindows) {
    // The request threads, and the stand-in's own reader of change notifications.
    assert.ok(most - before <= MAX_RUNNING + 2, `${most - before} threads more`);
  }
});

test('a double uninstall starts one uninstaller at a time', async () => {
  const { file, release } = releaseFile('double');
  const uninstaller = machine.addRegistryProgram('hello-queue-uninstall-double', [{ waitFor: file }, { deleteKeys: [key('Double')] }]);
  machine.setKeys({ [key('Double')]: { DisplayName: name('Double'), UninstallString: `"${uninstaller}"` } });
  log.clear();
  const requests = [uninstall(addon, name('Double')), uninstall(addon, name('Double'))];
  await logged(log, 1, 'enter StartProcess:appPath=');
  // The second would start its own uninstaller at once; it waits instead.
  await delay(isWindows ? 3000 : 500);
  assert.equal(starts('StartProcess').length, 1);
  release();
  const [first, second] = await Promise.all(requests.map((r) => r.outcome));
  assert.deepEqual([first.Result, second.Result, second.ErrMsg], ['Success', 'Fail', 'Get uninstall path is empty!']);
  assert.equal(starts('StartProcess').length, 1);
});

test('installs of one installer path run one at a time; other installers beside them', async () => {
  const { file, release } = releaseFile('install');
  // Machine-wide: each run writes the same values, and Wine does not move a
  // per-user key's time for a value written as it was.
  const machineKey = (tag) => machine.uninstallKey('machine', `HelloQueue.${tag}`);
  const setup = machine.addRegistryProgram('hello-queue-setup', [{ waitFor: file }, { setKeys: { [machineKey('Setup')]: { DisplayName: name('Setup') } } }]);
  const other = machine.addRegistryProgram('hello-queue-setup-other', [{ waitFor: file }, { setKeys: { [machineKey('Other')]: { DisplayName: name('Other') } } }]);
  // The same path in another spelling is the same installer.
  const spellings = [setup, setup, ...(isWindows ? [] : [setup.replace(/\\/g, '/')])];
  log.clear();
  const requests = [...spellings.map((p) => install(addon, p, name('Setup'))), install(addon, other, name('Other'))];
  await logged(log, 2, 'enter StartProcessAndWait:appPath=');
  await delay(isWindows ? 3000 : 500);
  assert.deepEqual(starts('StartProcessAndWait').sort(), [setup, other].sort());
  release();
  const results = await Promise.all(requests.map((r) => r.outcome));
  results.forEach((r, i) => assert.equal(r.Result, 'Success', String(i)));
  // Each ran its own installer, in turn.
  assert.equal(starts('StartProcessAndWait').length, spellings.length + 1);
  await finalized(log, 'InstallAsyncWorker', requests.length);
});

test('more uninstalls than run at once: the first eight start, the rest wait for a thread', async () => {
  const { file, release } = releaseFile('order');
  const tags = Array.from({ length: 20 }, (_, i) => `Order${String(i).padStart(2, '0')}`);
  const programs = tags.map((tag) => {
    const program = machine.addRegistryProgram(`hello-queue-uninstall-${tag}`, [{ waitFor: file }, { deleteKeys: [key(tag)] }]);
    machine.setKeys({ [key(tag)]: { DisplayName: name(tag), UninstallString: `"${program}"` } });
    return `"${program}"`;
  });
  log.clear();
  const requests = tags.map((tag) => uninstall(addon, name(tag)));
  await logged(log, MAX_RUNNING, 'enter StartProcess:appPath=');
  await delay(isWindows ? 3000 : 500);
  // The first eight asked (each thread's record may come before another's).
  assert.deepEqual(starts('StartProcess').sort(), programs.slice(0, MAX_RUNNING).sort());
  release();
  const results = await Promise.all(requests.map((r) => r.outcome));
  results.forEach((r, i) => assert.equal(r.Result, 'Success', tags[i]));
  // Those that waited started once threads came free, each once.
  assert.deepEqual(starts('StartProcess').slice(MAX_RUNNING).sort(), programs.slice(MAX_RUNNING).sort());
  await finalized(log, 'UninstallAsyncWorker', tags.length);
});
