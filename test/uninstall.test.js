'use strict';
// The uninstall request: its checks, the split of the uninstall command, the
// start of the uninstaller, the wait for the application's key and the
// lookup that decides.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const machine = require('./support/machine');
const { startSuite } = require('./support/suite');
const { isWindows } = require('./support/addon');
const { uninstall, logged, loggedWhere, finalized } = require('./support/requests');

const { addon, log } = startSuite();

const FILE = 'UninstallAsyncWorker';
const appName = (tag) => `Hello Pipeline Uninstall ${tag}`;
const subkey = (tag) => `HelloPipeline.Uninstall.${tag}`;

// Registers tag's application in a location with the given values.
function register(tag, values, location = 'user') {
  const key = machine.uninstallKey(location, subkey(tag));
  machine.setKeys({ [key]: { DisplayName: appName(tag), ...values } });
  return key;
}

const threeProperties = (result, res, errMsg, name) =>
  assert.deepEqual(Object.entries(result), [['Result', res], ['ErrMsg', errMsg], ['DisplayName', name]]);

test('the acknowledgement is the prefix, the display name as read and the suffix', async () => {
  const cases = [
    [appName('Ack'), `runUninstallAsyncWorker for ${appName('Ack')} request queued.`],
    ['Hello Pipeline Ünïcödé アプリ', 'runUninstallAsyncWorker for Hello Pipeline Ünïcödé アプリ request queued.'],
    ['Hello\0Pipeline', 'runUninstallAsyncWorker for Hello'],
  ];
  log.clear();
  const requests = cases.map(([name]) => uninstall(addon, name));
  requests.forEach((r, i) => assert.equal(r.ack, cases[i][1]));
  for (const result of await Promise.all(requests.map((r) => r.outcome))) {
    assert.equal(result.ErrMsg, 'Get uninstall path is empty!');
  }
  await finalized(log, FILE, cases.length);
});

test('no name, and no uninstall command, fail before anything starts', async () => {
  register('NoCommand', { DisplayVersion: '1.0' });
  const cases = [
    { name: '', errMsg: 'DisplayName is empty!', error: 'displayName is empty' },
    { name: appName('NotRegistered'), errMsg: 'Get uninstall path is empty!',
      error: `get uninstall path is empty, displayName: ${appName('NotRegistered')}` },
    { name: appName('NoCommand'), errMsg: 'Get uninstall path is empty!',
      error: `get uninstall path is empty, displayName: ${appName('NoCommand')}` },
  ];
  log.clear();
  const results = await Promise.all(cases.map((c) => uninstall(addon, c.name).outcome));
  results.forEach((result, i) => threeProperties(result, 'Fail', cases[i].errMsg, cases[i].name));
  for (const c of cases) {
    const [record] = await logged(log, 1, c.error);
    assert.equal(record.level, 5);
    assert.equal(record.file, FILE);
  }
  // An empty name is refused without a look at the registry.
  assert.equal(log.find('RegInquryInstallInfo:', 'applicationName=, regPath=').length, 0);
  assert.equal(log.find('enter StartProcess').length, 0);
});

test('the uninstall command is split at the first space after the first ".exe"', async () => {
  const cases = [
    { command: '"C:\\Hello Pipeline\\no such un.exe" /S /norestart',
      exeFile: '"C:\\Hello Pipeline\\no such un.exe"', para: '/S /norestart', errMsg: 'Uninstall path is not exist!' },
    { command: 'C:\\Hello Pipeline Dir\\no such un.exe /x',
      exeFile: 'C:\\Hello Pipeline Dir\\no such un.exe', para: '/x', errMsg: 'Uninstall path is not exist!' },
    { command: '"C:\\Hello Pipeline\\no such un.exe"',
      exeFile: '"C:\\Hello Pipeline\\no such un.exe"', para: '', errMsg: 'Uninstall path is not exist!' },
    // No drive: started as it is, without a test for existence.
    { command: 'HelloPipelineNoSuchTool.exe /x {12345678-ABCD}',
      exeFile: 'HelloPipelineNoSuchTool.exe', para: '/x {12345678-ABCD}', errMsg: 'Start uninstall process fail!' },
    // Any case of ".exe" splits: Windows file names ignore case.
    { command: 'C:\\Hello Pipeline\\NOSUCH.EXE /S',
      exeFile: 'C:\\Hello Pipeline\\NOSUCH.EXE', para: '/S', errMsg: 'Uninstall path is not exist!' },
    { command: '"C:\\Hello Pipeline\\No Such Un.Exe" /SILENT /x',
      exeFile: '"C:\\Hello Pipeline\\No Such Un.Exe"', para: '/SILENT /x', errMsg: 'Uninstall path is not exist!' },
    { command: 'HELLOPIPELINENOSUCHTOOL.EXE /x',
      exeFile: 'HELLOPIPELINENOSUCHTOOL.EXE', para: '/x', errMsg: 'Start uninstall process fail!' },
    { command: 'C:\\Hello.exe Pipeline\\no such un.exe /S',
      exeFile: 'C:\\Hello.exe', para: 'Pipeline\\no such un.exe /S', errMsg: 'Uninstall path is not exist!' },
  ];
  cases.forEach((c, i) => register(`Split${i}`, { UninstallString: c.command }));
  log.clear();
  const results = await Promise.all(cases.map((c, i) => uninstall(addon, appName(`Split${i}`)).outcome));
  for (const [i, c] of cases.entries()) {
    assert.equal(results[i].ErrMsg, c.errMsg, c.command);
    assert.equal(results[i].Result, c.errMsg === 'Start uninstall process fail!' ? 'Cancel' : 'Fail');
    // The flow's records come through the Logger's queue, not the outcome's:
    // they may arrive after it.
    const split = await loggedWhere(log, 1, (r) => r.file === FILE && r.text.includes('GetUninstallPath:') &&
      r.text.endsWith(` exeFile=${c.exeFile}, para=${c.para}`));
    assert.equal(split.length, 1, c.command);
  }
});

test('a quoted program that does not exist is logged without its quotes', async () => {
  const program = `${machine.programsFolder()}\\hello pipeline missing.exe`;
  register('Quoted', { UninstallString: `"${program}" /S` });
  log.clear();
  const result = await uninstall(addon, appName('Quoted')).outcome;
  threeProperties(result, 'Fail', 'Uninstall path is not exist!', appName('Quoted'));
  const [record] = await logged(log, 1, `get uninstall is not exist, exeFile: ${program}`);
  assert.ok(record.text.endsWith(`exeFile: ${program}`));
  assert.equal(record.level, 5);
});

test('a program that cannot start gives "Cancel" and no second look at the registry', async () => {
  register('NoStart', { UninstallString: 'HelloPipelineNoSuchUninstaller.exe /quiet' });
  log.clear();
  const result = await uninstall(addon, appName('NoStart')).outcome;
  threeProperties(result, 'Cancel', 'Start uninstall process fail!', appName('NoStart'));
  assert.equal((await logged(log, 1, `Start uninstall process fail, displayName: ${appName('NoStart')}`))[0].level, 3);
  assert.equal(log.find('RegInquryInstallInfo:', `applicationName=${appName('NoStart')}, regPath=`).length, 1);
});

test('an uninstaller whose name ends in ".EXE" is found, started with its parameters and succeeds', {
  skip: isWindows ? 'uninstallers under Windows are .cmd files; the ".EXE" split is in the table above' : false,
}, async () => {
  const key = machine.uninstallKey('user', subkey('Upper'));
  const written = machine.addRegistryProgram('hello-pipeline-uninstall-upper', [{ deleteKeys: [key] }]);
  const program = written.replace(/\.exe$/, '.EXE');
  fs.renameSync(machine.hostPath(written), machine.hostPath(program));
  fs.renameSync(`${machine.hostPath(written)}.steps.json`, `${machine.hostPath(program)}.steps.json`);
  register('Upper', { UninstallString: `${program} /SILENT` });
  log.clear();
  const result = await uninstall(addon, appName('Upper')).outcome;
  threeProperties(result, 'Success', 'NULL', appName('Upper'));
  assert.equal((await logged(log, 1, `exeFile=${program}, para=/SILENT`)).length, 1);
});

test('a declined elevation prompt gives "Cancel"', {
  skip: isWindows ? 'only the stand-in can be told to decline the elevation prompt' : false,
}, async () => {
  // Machine-wide: only such an entry's uninstaller asks for elevation.
  const uninstaller = machine.addRegistryProgram('hello-pipeline-uninstall-declined',
    [{ deleteKeys: [machine.uninstallKey('machine', subkey('Declined'))] }]);
  register('Declined', { UninstallString: `"${uninstaller}"` }, 'machine');
  machine.declineElevation(true);
  try {
    const result = await uninstall(addon, appName('Declined')).outcome;
    threeProperties(result, 'Cancel', 'Start uninstall process fail!', appName('Declined'));
  } finally {
    machine.declineElevation(false);
  }
});

test('an uninstaller that removes the key after a while gives "Success", in each location', async () => {
  const locations = ['user', 'machine', 'machine32'];
  for (const location of locations) {
    const tag = `Delayed.${location}`;
    const key = machine.uninstallKey(location, subkey(tag));
    // It takes its time: a flow that did not wait would still find the key.
    const uninstaller = machine.addRegistryProgram(`hello-pipeline-uninstall-${location}`,
      [{ wait: 1500 }, { deleteKeys: [key] }]);
    register(tag, { UninstallString: `"${uninstaller}"`, DisplayVersion: '2.0' }, location);
  }
  log.clear();
  const results = await Promise.all(locations.map((l) => uninstall(addon, appName(`Delayed.${l}`)).outcome));
  results.forEach((result, i) => threeProperties(result, 'Success', 'NULL', appName(`Delayed.${locations[i]}`)));
  for (const location of locations) {
    const watched = await loggedWhere(log, 1, (r) => r.file === 'RegistrySyncWorker' &&
      r.text.startsWith('thread RegWatcher:') && r.text.endsWith(`\\${subkey(`Delayed.${location}`)}`));
    assert.equal(watched.length, 1, location);
  }
});

test('an application that stays registered gives "The app is still in registry!"', async () => {
  // Registered for the user and for the machine: the uninstaller removes the
  // machine's entry (the one found first and watched), the user's stays.
  const machineKey = machine.uninstallKey('machine', subkey('Twice'));
  const uninstaller = machine.addRegistryProgram('hello-pipeline-uninstall-twice',
    [{ wait: 500 }, { deleteKeys: [machineKey] }]);
  register('Twice', { UninstallString: `"${uninstaller}"` }, 'user');
  register('Twice', { UninstallString: `"${uninstaller}"` }, 'machine');
  log.clear();
  const result = await uninstall(addon, appName('Twice')).outcome;
  threeProperties(result, 'Fail', 'The app is still in registry!', appName('Twice'));
  assert.equal((await logged(log, 1, `the app is still in registry, displayName: ${appName('Twice')}`))[0].level, 3);
  await finalized(log, FILE, 1);
});

test('two uninstalls of one application with a backslash in its name: the second runs after the first', async () => {
  // The name does not cut the first one's wait short; the second runs its own
  // flow once the first has ended, and finds nothing left to uninstall.
  const name = 'Hello Pipeline\\Uninstall Both';
  const key = machine.uninstallKey('user', subkey('Both'));
  const uninstaller = machine.addRegistryProgram('hello-pipeline-uninstall-both',
    [{ wait: 1500 }, { deleteKeys: [key] }]);
  machine.setKeys({ [key]: { DisplayName: name, UninstallString: `"${uninstaller}"` } });
  log.clear();
  const requests = [uninstall(addon, name), uninstall(addon, name)];
  const [first, second] = await Promise.all(requests.map((r) => r.outcome));
  threeProperties(first, 'Success', 'NULL', name);
  threeProperties(second, 'Fail', 'Get uninstall path is empty!', name);
  assert.equal(log.find('enter StartProcess:appPath=').length, 1);
  await finalized(log, FILE, 2);
  requests.forEach((r) => assert.equal(r.calls.length, 1));
});
