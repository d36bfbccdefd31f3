'use strict';
// What runs elevated when a per-user Uninstall entry (which any program of the
// user can write) has the name of a machine-wide one: uninstallApp, startApp
// and installApp's outcome take the machine's entry; a program that only a
// per-user entry names runs with the user's own rights. The queries keep
// their order, the user's entry first. The stand-in records the shell verb of
// every start; Wine runs every process with full rights, so there the tests
// tell by which program started and which key it removed.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const machine = require('./support/machine');
const { startSuite } = require('./support/suite');
const { isWindows } = require('./support/addon');
const { install, uninstall, finalized } = require('./support/requests');

const { addon, log } = startSuite();

const name = (tag) => `Hello Rights ${tag}`;
const key = (location, tag) => machine.uninstallKey(location, `HelloRights.${tag}.${location}`);

// The shell starts of a program since `from` launch records (stand-in only).
function startsOf(program, from) {
  return machine.launches().slice(from).filter((l) => l.api === 'ShellExecuteExW' && l.file.replace(/"/g, '') === program);
}

test('uninstallApp starts the machine-wide entry\'s uninstaller, elevated; a per-user one\'s with the user\'s rights', async () => {
  // Each location of the case holds an entry of the same name whose
  // uninstaller removes that entry's own key.
  const cases = [
    { tag: 'U1', locations: ['machine', 'user'], runs: 'machine', result: 'Fail', errMsg: 'The app is still in registry!' },
    { tag: 'U2', locations: ['machine32', 'user'], runs: 'machine32', result: 'Fail', errMsg: 'The app is still in registry!' },
    { tag: 'U3', locations: ['user', 'machine', 'machine32'], runs: 'machine', result: 'Fail', errMsg: 'The app is still in registry!' },
    { tag: 'U4', locations: ['user'], runs: 'user', result: 'Success', errMsg: 'NULL' },
    { tag: 'U5', locations: ['machine'], runs: 'machine', result: 'Success', errMsg: 'NULL' },
    // A hint that names the user's key does not put it before the machine's.
    { tag: 'U6', locations: ['machine', 'user'], hint: 'user', runs: 'machine', result: 'Fail', errMsg: 'The app is still in registry!' },
  ];
  const programs = {};
  for (const c of cases) {
    programs[c.tag] = {};
    for (const location of c.locations) {
      const program = machine.addRegistryProgram(`hello-rights-un-${c.tag}-${location}`, [{ deleteKeys: [key(location, c.tag)] }]);
      programs[c.tag][location] = program;
      machine.setKeys({ [key(location, c.tag)]: { DisplayName: name(c.tag), UninstallString: `"${program}"` } });
    }
  }
  const launched = isWindows ? 0 : machine.launches().length;
  log.clear();
  const results = await Promise.all(cases.map((c) => {
    const hint = c.hint ? key(c.hint, c.tag).replace(/^HKCU\\/, 'HKEY_CURRENT_USER\\') : '';
    return uninstall(addon, name(c.tag), hint).outcome;
  }));
  for (const [i, c] of cases.entries()) {
    const what = `${c.tag}: ${c.locations.join(', ')}`;
    assert.deepEqual([results[i].Result, results[i].ErrMsg], [c.result, c.errMsg], what);
    // Only the chosen uninstaller ran: only its key is gone.
    for (const location of c.locations) {
      assert.equal(machine.readString(key(location, c.tag), 'DisplayName'), location === c.runs ? null : name(c.tag),
        `${what}: ${location}`);
    }
    assert.equal(log.find(`enter StartProcess:appPath="${programs[c.tag][c.runs]}"`).length, 1, what);
    if (isWindows) continue;
    const starts = c.locations.map((location) => startsOf(programs[c.tag][location], launched));
    assert.deepEqual(starts.map((s) => s.map((l) => [l.verb, l.elevated])),
      c.locations.map((location) => (location !== c.runs ? []
        : location === 'user' ? [['open', false]] : [['runas', true]])), what);
  }
  await finalized(log, 'UninstallAsyncWorker', cases.length);
});

test('startApp starts the machine-wide entry\'s program, elevated; a per-user one\'s with the user\'s rights', () => {
  if (!isWindows) machine.setAppsFolder([]);
  const cases = [
    { tag: 'S1', locations: ['machine', 'user'], runs: 'machine' },
    { tag: 'S2', locations: ['user', 'machine32'], runs: 'machine32' },
    { tag: 'S3', locations: ['user', 'machine', 'machine32'], runs: 'machine' },
    { tag: 'S4', locations: ['user'], runs: 'user' },
  ];
  for (const c of cases) {
    const programs = {};
    for (const location of c.locations) {
      programs[location] = machine.addProgram(`Rights\\${c.tag}\\${location}.exe`);
      machine.setKeys({ [key(location, c.tag)]: { DisplayName: name(c.tag), DisplayIcon: `"${programs[location]}",0` } });
    }
    const what = `${c.tag}: ${c.locations.join(', ')}`;
    const launched = isWindows ? 0 : machine.launches().length;
    log.clear();
    assert.equal(addon.startApp(name(c.tag)), true, what);
    assert.equal(log.find('enter StartProcess:appPath=').length, 1, what);
    assert.equal(log.find(`enter StartProcess:appPath=${programs[c.runs]}, para=`).length, 1, what);
    if (isWindows) continue;
    assert.deepEqual(machine.launches().slice(launched).map((l) => [l.file, l.verb, l.elevated]),
      [[programs[c.runs], c.runs === 'user' ? 'open' : 'runas', c.runs !== 'user']], what);
  }
});

test('installApp: a per-user entry the installer left as it was is no "Success"', async () => {
  const planted = { DisplayVersion: '6.6.6', UninstallString: 'C:\\Planted\\evil.exe /S', DisplayIcon: 'C:\\Planted\\evil.exe' };
  const written = { DisplayVersion: '2.0', UninstallString: 'C:\\Hello Rights\\uninst.exe /S', DisplayIcon: 'C:\\Hello Rights\\app.exe' };
  const machineValues = { DisplayVersion: '1.0', UninstallString: 'C:\\Hello Rights\\machine\\uninst.exe', DisplayIcon: 'C:\\Hello Rights\\machine\\app.exe' };
  // before: the entries there before the installer; writes: where the
  // installer registers the application (none: it installs nothing).
  const cases = [
    { tag: 'I1', before: ['user'], result: 'Fail' },
    { tag: 'I2', before: ['user', 'machine'], result: 'Success', values: machineValues },
    { tag: 'I3', before: ['user', 'machine32'], result: 'Success', values: machineValues },
    { tag: 'I4', before: ['user'], hint: 'user', result: 'Fail' },
    // A per-user installer, run elevated by the same user, registers there.
    { tag: 'I5', before: [], writes: 'user', result: 'Success', values: written },
    { tag: 'I6', before: ['user'], writes: 'user', result: 'Success', values: written },
    { tag: 'I7', before: ['user'], writes: 'machine', result: 'Success', values: written },
    { tag: 'I8', before: ['machine'], result: 'Success', values: machineValues },
  ];
  const setups = cases.map((c) => {
    for (const location of c.before) {
      machine.setKeys({ [key(location, c.tag)]: { DisplayName: name(c.tag), ...(location === 'user' ? planted : machineValues) } });
    }
    const steps = c.writes ? [{ setKeys: { [key(c.writes, c.tag)]: { DisplayName: name(c.tag), ...written } } }] : [];
    return machine.addRegistryProgram(`hello-rights-setup-${c.tag}`, steps);
  });
  log.clear();
  const results = await Promise.all(cases.map((c, i) => {
    const hint = c.hint ? key(c.hint, c.tag).replace(/^HKCU\\/, 'HKEY_CURRENT_USER\\') : '';
    return install(addon, setups[i], name(c.tag), hint).outcome;
  }));
  for (const [i, c] of cases.entries()) {
    const what = `${c.tag}: ${c.before.join(', ')} -> ${c.writes}`;
    if (c.result === 'Fail') {
      assert.deepEqual(Object.entries(results[i]),
        [['Result', 'Fail'], ['ErrMsg', 'Cannot find the app from registry!'], ['DisplayName', name(c.tag)]], what);
      continue;
    }
    assert.deepEqual(Object.entries(results[i]), [
      ['Result', 'Success'], ['ErrMsg', 'NULL'], ['DisplayName', name(c.tag)],
      ['DisplayVersion', c.values.DisplayVersion], ['AppExecutePath', c.values.DisplayIcon],
      ['AppUninstallPath', c.values.UninstallString],
    ], what);
  }
  await finalized(log, 'InstallAsyncWorker', cases.length);
});

test('the queries keep their order: the user\'s entry first', () => {
  machine.setKeys({
    [key('machine', 'Q')]: { DisplayName: name('Q'), DisplayVersion: 'machine' },
    [key('user', 'Q')]: { DisplayName: name('Q'), DisplayVersion: 'user' },
  });
  assert.equal(addon.getAppVersion(name('Q'), ''), 'user');
  assert.equal(addon.getMultiAppInfo({ [name('Q')]: '' })[name('Q')].DisplayVersion, 'user');
  const listed = addon.getAllAppList().filter((a) => a.DisplayName === name('Q')).map((a) => a.DisplayVersion);
  assert.deepEqual(listed, ['user', 'machine']);
});

test('a per-user uninstaller runs with the user\'s rights: no elevation prompt to decline', {
  skip: isWindows ? 'only the stand-in can be told to decline the elevation prompt' : false,
}, async () => {
  const program = machine.addRegistryProgram('hello-rights-un-declined', [{ deleteKeys: [key('user', 'D')] }]);
  machine.setKeys({ [key('user', 'D')]: { DisplayName: name('D'), UninstallString: `"${program}"` } });
  machine.declineElevation(true);
  try {
    const launched = machine.launches().length;
    const result = await uninstall(addon, name('D')).outcome;
    assert.deepEqual([result.Result, result.ErrMsg], ['Success', 'NULL']);
    assert.deepEqual(startsOf(program, launched).map((l) => [l.verb, l.elevated, l.error]), [['open', false, 0]]);
  } finally {
    machine.declineElevation(false);
  }
});
