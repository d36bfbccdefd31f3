'use strict';
// The install request: its acknowledgement, the checks in their order, the
// installer run to its end and the one lookup after it.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const machine = require('./support/machine');
const { startSuite } = require('./support/suite');
const { isWindows } = require('./support/addon');
const { install, logged, finalized } = require('./support/requests');

const { addon, log } = startSuite();

const FILE = 'InstallAsyncWorker';
// Names of this run alone: a key an interrupted run left behind would be
// taken for one the installer found as it was (not its own work).
const run = `${process.pid.toString(36)}${Date.now().toString(36)}`;
const appKey = (tag) => machine.uninstallKey('user', `HelloPipeline.Install.${run}.${tag}`);
const appName = (tag) => `Hello Pipeline Install ${run} ${tag}`;
const missing = `${machine.programsFolder()}\\hello-pipeline-no-such-setup.exe`;

test('the acknowledgement is the prefix, the install path as read and the suffix', async () => {
  const cases = [
    [missing, `runInstallAsynWorker for ${missing} request queued.`],
    ['', 'runInstallAsynWorker for  request queued.'],
    ['X:\\Ünïcödé セットアップ.exe', 'runInstallAsynWorker for X:\\Ünïcödé セットアップ.exe request queued.'],
    // Handed over up to its first zero byte.
    ['X:\\setup\0.exe', 'runInstallAsynWorker for X:\\setup'],
  ];
  log.clear();
  const requests = cases.map(([path]) => install(addon, path, 'Hello Pipeline Ack'));
  requests.forEach((r, i) => assert.equal(r.ack, cases[i][1]));
  await Promise.all(requests.map((r) => r.outcome));
  await finalized(log, FILE, cases.length);
});

test('the checks fail in their order, each with exactly three properties', async () => {
  const folder = machine.programsFolder();
  const program = machine.addRegistryProgram('hello-pipeline-never-run', [{ setKeys: { [appKey('Never')]: { DisplayName: appName('Never') } } }]);
  const cases = [
    { installPath: '', appName: '', errMsg: 'Install path is empty!' },
    { installPath: '', appName: appName('V1'), errMsg: 'Install path is empty!' },
    { installPath: missing, appName: '', errMsg: 'Install path is not exist!' },
    { installPath: missing, appName: appName('V2'), errMsg: 'Install path is not exist!' },
    // A directory exists: it passes the existence check.
    { installPath: folder, appName: '', errMsg: 'DisplayName is empty!' },
    { installPath: program, appName: '', errMsg: 'DisplayName is empty!' },
  ];
  log.clear();
  const requests = cases.map((c) => install(addon, c.installPath, c.appName));
  const results = await Promise.all(requests.map((r) => r.outcome));
  results.forEach((result, i) => {
    const c = cases[i];
    assert.deepEqual(Object.entries(result),
      [['Result', 'Fail'], ['ErrMsg', c.errMsg], ['DisplayName', c.appName]], JSON.stringify(c));
  });
  await finalized(log, FILE, cases.length);
  requests.forEach((r) => assert.equal(r.calls.length, 1));
  // Only a request that passes every check runs its installer.
  assert.equal(log.find('enter StartProcessAndWait').length, 0);
  const errors = log.records.filter((r) => r.file === FILE && r.level === 5).map((r) => r.text.replace(/^.*?:\d+ /, ''));
  assert.deepEqual(errors.sort(), [
    'displayName is empty', 'displayName is empty',
    'install path is empty, displayName: ', `install path is empty, displayName: ${appName('V1')}`,
    `install path is not exist, installationPath: ${missing}`, `install path is not exist, installationPath: ${missing}`,
  ].sort());
});

test('the records of one request: the binding\'s on the JavaScript thread, the flow\'s on its own', async () => {
  log.clear();
  const request = install(addon, '', appName('Log'), 'HKEY_CURRENT_USER\\Hint');
  await request.outcome;
  await finalized(log, FILE, 1);
  const texts = log.records.filter((r) => r.file === FILE).map((r) => r.text.replace(/:\d+ /, ': '));
  const expected = [
    `main AddPath: enter AddPath:installPath=, appName=${appName('Log')}, regPath=HKEY_CURRENT_USER\\Hint`,
    'main StartInstallWithCppThread: enter StartInstallWithCppThread',
    'thread operator (): enter worker thread',
    'thread StartInstallation: enter StartInstallation',
    `thread StartInstallation: install path is empty, displayName: ${appName('Log')}`,
    'main operator (): Call js_callback',
    'main operator (): last tsfn destroyed',
  ];
  // The worker thread's records come through a queue of their own, so only
  // their order among themselves is fixed.
  assert.deepEqual(texts.filter((t) => t.startsWith('main ')), expected.filter((t) => t.startsWith('main ')));
  assert.deepEqual(texts.filter((t) => t.startsWith('thread ')), expected.filter((t) => t.startsWith('thread ')));
});

test('an installer that registers the application gives "Success" with what the lookup read', async () => {
  const values = {
    DisplayName: appName('Full'),
    DisplayVersion: '4.5.6',
    DisplayIcon: 'C:\\Program Files\\Hello Pipeline\\app.exe,0',
    UninstallString: 'C:\\Program Files\\Hello Pipeline\\uninstall.exe /S',
  };
  // It registers only after a while: the lookup must wait for its end.
  const setup = machine.addRegistryProgram('hello-pipeline-setup-full',
    [{ wait: 1000 }, { setKeys: { [appKey('Full')]: values } }]);
  log.clear();
  const request = install(addon, setup, values.DisplayName);
  const result = await request.outcome;
  assert.deepEqual(Object.entries(result), [
    ['Result', 'Success'], ['ErrMsg', 'NULL'], ['DisplayName', values.DisplayName],
    ['DisplayVersion', values.DisplayVersion], ['AppExecutePath', values.DisplayIcon],
    ['AppUninstallPath', values.UninstallString],
  ]);
  assert.equal((await logged(log, 1, `enter StartProcessAndWait:appPath=${setup}, para=`)).length, 1);
});

test('values the key lacks read as empty strings in a "Success"', async () => {
  const setup = machine.addRegistryProgram('hello-pipeline-setup-bare',
    [{ setKeys: { [appKey('Bare')]: { DisplayName: appName('Bare'), DisplayIcon: 'C:\\Hello\\bare.exe' } } }]);
  const result = await install(addon, setup, appName('Bare')).outcome;
  assert.deepEqual(Object.entries(result), [
    ['Result', 'Success'], ['ErrMsg', 'NULL'], ['DisplayName', appName('Bare')],
    ['DisplayVersion', ''], ['AppExecutePath', 'C:\\Hello\\bare.exe'], ['AppUninstallPath', ''],
  ]);
});

test('an installer that registers nothing gives "Cannot find the app from registry!"', async () => {
  const setup = machine.addRegistryProgram('hello-pipeline-setup-nothing', [{ wait: 200 }]);
  log.clear();
  const result = await install(addon, setup, appName('Nothing')).outcome;
  assert.deepEqual(Object.entries(result), [
    ['Result', 'Fail'], ['ErrMsg', 'Cannot find the app from registry!'], ['DisplayName', appName('Nothing')],
  ]);
  const records = await logged(log, 1, `cannot find the app from registry, displayName: ${appName('Nothing')}`);
  assert.equal(records[0].level, 3);
  assert.equal(records[0].file, FILE);
});

test('a declined elevation prompt: the registry alone decides', {
  skip: isWindows ? 'only the stand-in can be told to decline the elevation prompt' : false,
}, async () => {
  const setup = machine.addRegistryProgram('hello-pipeline-setup-declined',
    [{ setKeys: { [appKey('Declined')]: { DisplayName: appName('Declined') } } }]);
  // Installed before, machine-wide: a per-user entry the installer leaves as
  // it was is no proof of anything (test/elevation.test.js).
  machine.setKeys({ [machine.uninstallKey('machine', 'HelloPipeline.Install.Before')]:
    { DisplayName: appName('Before'), DisplayVersion: '1.0' } });
  machine.declineElevation(true);
  try {
    log.clear();
    const [notInstalled, installedBefore] = await Promise.all([
      install(addon, setup, appName('Declined')).outcome,
      install(addon, setup, appName('Before')).outcome,
    ]);
    assert.equal(notInstalled.ErrMsg, 'Cannot find the app from registry!');
    assert.equal(installedBefore.Result, 'Success');
    assert.equal(installedBefore.DisplayVersion, '1.0');
    assert.equal((await logged(log, 2, 'Create process failed!')).length, 2);
  } finally {
    machine.declineElevation(false);
  }
});
