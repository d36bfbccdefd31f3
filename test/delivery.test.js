'use strict';
// Where outcomes go and when: every request's outcome reaches the callback
// passed with it, once; a host with nothing pending exits; a host that exits
// with work in flight ends cleanly.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');
const machine = require('./support/machine');
const { startSuite } = require('./support/suite');
const { addonPath } = require('./support/addon');
const { install, uninstall, delay, logged, finalized } = require('./support/requests');

const { addon, log } = startSuite();

// Names of this run alone: a key an interrupted run left behind would be
// taken for one the installer found as it was (not its own work).
const run = `${process.pid.toString(36)}${Date.now().toString(36)}`;
const appName = (tag) => `Hello Pipeline Delivery ${run} ${tag}`;
const appKey = (tag) => machine.uninstallKey('user', `HelloPipeline.Delivery.${run}.${tag}`);
const missing = () => `${machine.programsFolder()}\\hello-pipeline-no-such-setup.exe`;

// A script run in a fresh host with the module loaded as `addon` and the
// helpers of requests.js; what it prints on its last line is parsed as JSON.
function runHost(body, timeout = 60000) {
  const script = `
    const addon = require(${JSON.stringify(addonPath)});
    const { install, uninstall, delay } = require(${JSON.stringify(require.resolve('./support/requests'))});
    ${body}`;
  const started = Date.now();
  const child = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout, env: process.env });
  return { ...child, took: Date.now() - started, last: () => JSON.parse(child.stdout.trim().split('\n').pop()) };
}

test('two installs at once: each outcome reaches its own callback, once', async () => {
  // The first installer ends only once the second request's outcome is in.
  const release = `${machine.programsFolder()}\\hello-pipeline-release-first`;
  const held = machine.addRegistryProgram('hello-pipeline-setup-held-first',
    [{ waitFor: release }, { setKeys: { [appKey('First')]: { DisplayName: appName('First') } } }]);
  const quick = machine.addRegistryProgram('hello-pipeline-setup-quick',
    [{ setKeys: { [appKey('Second')]: { DisplayName: appName('Second') } } }]);
  log.clear();
  const first = install(addon, held, appName('First'));
  const second = install(addon, quick, appName('Second'));
  await second.outcome;
  assert.equal(first.calls.length, 0);
  fs.writeFileSync(machine.hostPath(release), '');
  await first.outcome;
  await finalized(log, 'InstallAsyncWorker', 2);
  assert.deepEqual(first.calls.map(([error, result]) => [error, result.DisplayName, result.Result]),
    [[null, appName('First'), 'Success']]);
  assert.deepEqual(second.calls.map(([error, result]) => [error, result.DisplayName, result.Result]),
    [[null, appName('Second'), 'Success']]);
});

test('an install and an uninstall at once reach their own callbacks', async () => {
  const setup = machine.addRegistryProgram('hello-pipeline-setup-pair', [{ wait: 500 }]);
  log.clear();
  const installing = install(addon, setup, appName('PairInstall'));
  const uninstalling = uninstall(addon, appName('PairUninstall'));
  await Promise.all([installing.outcome, uninstalling.outcome]);
  await finalized(log, 'InstallAsyncWorker', 1);
  await finalized(log, 'UninstallAsyncWorker', 1);
  assert.deepEqual(installing.calls.map(([, r]) => [r.DisplayName, r.ErrMsg]),
    [[appName('PairInstall'), 'Cannot find the app from registry!']]);
  assert.deepEqual(uninstalling.calls.map(([, r]) => [r.DisplayName, r.ErrMsg]),
    [[appName('PairUninstall'), 'Get uninstall path is empty!']]);
});

test('a callback that is not a function throws and queues nothing', async () => {
  const setup = machine.addRegistryProgram('hello-pipeline-setup-earlier', [{ wait: 500 }]);
  log.clear();
  const earlier = install(addon, setup, appName('Earlier'));
  for (const bad of [42, 'callback', {}, null, undefined]) {
    assert.throws(() => addon.runInstallAsyncWorker(bad, missing(), appName('Bad'), ''), Error, String(bad));
    assert.throws(() => addon.runUninstallAsyncWorker(bad, appName('Bad'), ''), Error, String(bad));
  }
  // Strings are read first: a wrong one is a TypeError whatever the callback.
  assert.throws(() => addon.runInstallAsyncWorker(() => {}, 5, appName('Bad'), ''), TypeError);
  assert.throws(() => addon.runUninstallAsyncWorker(42, appName('Bad')), TypeError);
  await earlier.outcome;
  await finalized(log, 'InstallAsyncWorker', 1);
  assert.equal(earlier.calls.length, 1);
  assert.equal(earlier.calls[0][1].DisplayName, appName('Earlier'));
  assert.equal(log.find(appName('Bad')).length, 0);
  assert.equal(log.find('enter worker thread').length, 1);
});

test('50 overlapping requests: each outcome once, at its own callback', async () => {
  const setup = machine.addRegistryProgram('hello-pipeline-setup-many', [{ wait: 300 }]);
  log.clear();
  const requests = [];
  for (let i = 0; i < 25; i++) {
    requests.push({ name: appName(`Many${i}`), errMsg: 'Cannot find the app from registry!', r: install(addon, setup, appName(`Many${i}`)) });
    requests.push({ name: appName(`Gone${i}`), errMsg: 'Get uninstall path is empty!', r: uninstall(addon, appName(`Gone${i}`)) });
  }
  await Promise.all(requests.map(({ r }) => r.outcome));
  await finalized(log, 'InstallAsyncWorker', 25);
  await finalized(log, 'UninstallAsyncWorker', 25);
  for (const { name, errMsg, r } of requests) {
    assert.deepEqual(r.calls.map(([error, result]) => [error, result.DisplayName, result.ErrMsg]), [[null, name, errMsg]]);
  }
  assert.equal(log.find('enter StartProcessAndWait').length, 25);
});

test('a host exits by itself once its outcomes are delivered', () => {
  const child = runHost(`
    const results = [];
    install(addon, '', 'Hello Pipeline Exit').outcome.then((r) => results.push(r.ErrMsg));
    uninstall(addon, '').outcome.then((r) => results.push(r.ErrMsg));
    process.on('exit', () => console.log(JSON.stringify(results.sort())));
  `, 30000);
  assert.equal(child.error, undefined, 'the host did not end by itself');
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(child.last(), ['DisplayName is empty!', 'Install path is empty!']);
});

test('a callback that throws is reported as uncaught; later requests are delivered', () => {
  const child = runHost(`
    const seen = { uncaught: [], delivered: [] };
    process.on('uncaughtException', (error) => {
      seen.uncaught.push(error.message);
      if (seen.uncaught.length === 1) {
        install(addon, '', 'Hello Pipeline After').outcome.then((r) => seen.delivered.push(r.DisplayName));
        uninstall(addon, 'Hello Pipeline After Too').outcome.then((r) => seen.delivered.push(r.DisplayName));
      }
    });
    addon.runInstallAsyncWorker(() => { throw new Error('from the install callback'); }, '', 'x', '');
    process.on('exit', () => console.log(JSON.stringify(seen)));
  `, 30000);
  assert.equal(child.error, undefined);
  assert.equal(child.status, 0, child.stderr);
  const seen = child.last();
  assert.deepEqual(seen.uncaught, ['from the install callback']);
  assert.deepEqual(seen.delivered.sort(), ['Hello Pipeline After', 'Hello Pipeline After Too']);
});

test('a log callback that throws fails the call and leaves nothing to hold the host', () => {
  const child = runHost(`
    addon.initLogger(() => { throw new Error('from the log callback'); });
    let message = null;
    try {
      addon.runInstallAsyncWorker(() => console.log('"delivered"'), '', 'Hello Pipeline Log', '');
    } catch (error) {
      message = error.message;
    }
    console.log(JSON.stringify(message));
  `, 30000);
  assert.equal(child.error, undefined, 'the host did not end by itself');
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.last(), 'from the log callback');
});

test('exiting while an installer runs ends the host at once', async () => {
  const release = `${machine.programsFolder()}\\hello-pipeline-release-install`;
  const setup = machine.addRegistryProgram('hello-pipeline-setup-held', [{ waitFor: release }]);
  try {
    const child = runHost(`
      install(addon, ${JSON.stringify(setup)}, 'Hello Pipeline Held');
      setTimeout(() => { console.log('"exiting"'); process.exit(0); }, 1500);
    `, 30000);
    assert.equal(child.error, undefined, 'the host hung');
    assert.equal(child.signal, null);
    assert.equal(child.status, 0, child.stderr);
    assert.equal(child.last(), 'exiting');
  } finally {
    fs.writeFileSync(machine.hostPath(release), '');
  }
});

test('exiting while an uninstall waits for its key, or with outcomes undelivered, ends cleanly', () => {
  const uninstaller = machine.addRegistryProgram('hello-pipeline-uninstall-idle');
  machine.setKeys({ [appKey('Idle')]: { DisplayName: appName('Idle'), UninstallString: `"${uninstaller}"` } });
  const child = runHost(`
    uninstall(addon, ${JSON.stringify(appName('Idle'))});
    for (let i = 0; i < 10; i++) install(addon, '', 'Hello Pipeline Undelivered ' + i);
    setTimeout(() => {
      // Keep the thread busy while the outcomes come in, then leave.
      const until = Date.now() + 500;
      while (Date.now() < until);
      console.log('"exiting"');
      process.exit(0);
    }, 1500);
  `, 30000);
  assert.equal(child.error, undefined, 'the host hung');
  assert.equal(child.signal, null);
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.last(), 'exiting');
});

// A worker thread's environment is torn down by the host: its finalizers run
// with the requests still in flight, and the process lives on.
function inWorker(body) {
  const worker = new Worker(`
    const { parentPort } = require('node:worker_threads');
    const addon = require(${JSON.stringify(addonPath)});
    const { install, uninstall } = require(${JSON.stringify(require.resolve('./support/requests'))});
    ${body}`, { eval: true });
  const messages = [];
  worker.on('message', (m) => messages.push(m));
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  return { worker, messages, exited };
}

test('requests made at once from several environments reach their own callbacks', async () => {
  const body = (tag) => `
    const sent = [];
    const pending = [];
    for (let i = 0; i < 40; i++) {
      const name = 'Hello Pipeline ${tag} ' + i;
      sent.push(name);
      pending.push(install(addon, '', name).outcome.then((r) => r.DisplayName));
    }
    Promise.all(pending).then((got) => parentPort.postMessage({ sent, got }));
  `;
  const workers = ['EnvA', 'EnvB', 'EnvC'].map((tag) => inWorker(body(tag)));
  const here = [];
  for (let i = 0; i < 40; i++) here.push(install(addon, '', appName(`Env${i}`)));
  const mine = await Promise.all(here.map((r) => r.outcome));
  assert.deepEqual(mine.map((r) => r.DisplayName), here.map((r, i) => appName(`Env${i}`)));
  for (const { messages, exited } of workers) {
    await exited;
    assert.equal(messages.length, 1);
    assert.deepEqual(messages[0].got, messages[0].sent);
  }
});

test('tearing down an environment with an uninstall waiting ends the wait and delivers nothing', async () => {
  const uninstaller = machine.addRegistryProgram('hello-pipeline-uninstall-torn');
  machine.setKeys({ [appKey('Torn')]: { DisplayName: appName('Torn'), UninstallString: `"${uninstaller}"` } });
  log.clear();
  const { worker, messages } = inWorker(`
    uninstall(addon, ${JSON.stringify(appName('Torn'))}).outcome.then((r) => parentPort.postMessage(r));
  `);
  await logged(log, 1, `uninstallRegPath=`);
  const started = Date.now();
  await worker.terminate();
  assert.ok(Date.now() - started < 10000, 'the teardown waited for the bound');
  const [gone] = await finalized(log, 'UninstallAsyncWorker', 1);
  assert.ok(gone);
  await delay(300);
  assert.deepEqual(messages, []);
});

test('tearing down an environment while an installer runs leaves it to end on its own', async () => {
  const release = `${machine.programsFolder()}\\hello-pipeline-release-torn`;
  const setup = machine.addRegistryProgram('hello-pipeline-setup-torn',
    [{ waitFor: release }, { setKeys: { [appKey('TornSetup')]: { DisplayName: appName('TornSetup') } } }]);
  log.clear();
  const { worker, messages } = inWorker(`
    install(addon, ${JSON.stringify(setup)}, ${JSON.stringify(appName('TornSetup'))}).outcome
      .then((r) => parentPort.postMessage(r));
  `);
  await logged(log, 1, 'enter StartProcessAndWait');
  await worker.terminate();
  await finalized(log, 'InstallAsyncWorker', 1);
  // The installer ends after its host environment has gone; its thread looks
  // the application up and delivers nowhere.
  fs.writeFileSync(machine.hostPath(release), '');
  assert.equal((await logged(log, 1, 'RegInquryInstallInfo:', `applicationName=${appName('TornSetup')}, regPath=`)).length, 1);
  await delay(300);
  assert.deepEqual(messages, []);
});
