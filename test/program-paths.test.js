'use strict';
// The programs the module starts elevated, as it chooses them: the path it
// tests is the path it starts (environment references expanded first, a
// reference left over refused), the program of an uninstall command (quoted
// text, the longest program that exists), and only string values naming them.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const machine = require('./support/machine');
const { startSuite } = require('./support/suite');
const { isWindows } = require('./support/addon');
const { install, uninstall, logged, loggedWhere } = require('./support/requests');

const { addon, log } = startSuite();

// Names no real application has, new for each process (the Wine prefix keeps
// what a killed run left).
const tag = `zqxPaths${process.pid.toString(36)}x${Date.now().toString(36)}`;
const appName = (label) => `${tag} ${label}`;
const appKey = (label) => machine.uninstallKey('user', `${tag}-${label}`);
const markerKey = (label) => machine.uninstallKey('user', `${tag}-${label}-ran`);
const folder = machine.programsFolder();
// The extension the back end gives its programs (a script under Windows).
const ext = machine.programPath('x').slice(-4);
const program = (name) => `${folder}\\${name}${ext}`;
// Whether the key a program sets is there.
const present = (key) => machine.readString(key, 'DisplayName') !== null;

test('an installer is tested as it starts: references expanded first, one left over refused', async () => {
  // Each installer registers the application with its own version, so the
  // outcome tells which of them ran.
  const installer = (name, label, version) => machine.addRegistryProgram(name,
    [{ setKeys: { [appKey(label)]: { DisplayName: appName(label), DisplayVersion: version } } }]);
  process.env.HELLO_PP_I1 = `${tag}-i1-expanded`;
  process.env.HELLO_PP_I2 = `${tag}-i2-nothing`;
  process.env.HELLO_PP_I3 = `${tag}-i3-expanded`;
  // A variable whose value holds a reference: one expansion leaves that.
  process.env.HELLO_PP_I5 = '%HELLO_PP_I5_INNER%';
  process.env.HELLO_PP_I5_INNER = `${tag}-i5-inner`;
  installer('%HELLO_PP_I1%', 'I1', 'literal');
  installer(`${tag}-i1-expanded`, 'I1', 'expanded');
  installer('%HELLO_PP_I2%', 'I2', 'literal');
  installer(`${tag}-i3-expanded`, 'I3', 'expanded');
  installer('%HELLO_PP_NOT_SET_I4%', 'I4', 'literal');
  installer('%HELLO_PP_I5_INNER%', 'I5', 'literal');
  installer(`${tag}-i5-inner`, 'I5', 'inner');
  const cases = [
    // Both exist: the expanded one is tested and started.
    { label: 'I1', path: program('%HELLO_PP_I1%'), started: program(`${tag}-i1-expanded`), version: 'expanded' },
    // The file of that literal name is not what would start.
    { label: 'I2', path: program('%HELLO_PP_I2%'), started: null },
    { label: 'I3', path: program('%HELLO_PP_I3%'), started: program(`${tag}-i3-expanded`), version: 'expanded' },
    // Still a reference after the expansion: the elevated side could expand
    // it again under another environment.
    { label: 'I4', path: program('%HELLO_PP_NOT_SET_I4%'), started: null },
    { label: 'I5', path: program('%HELLO_PP_I5%'), started: null },
  ];
  log.clear();
  const results = await Promise.all(cases.map((c) => install(addon, c.path, appName(c.label)).outcome));
  for (const [i, c] of cases.entries()) {
    const result = results[i];
    if (c.started === null) {
      assert.deepEqual([result.Result, result.ErrMsg], ['Fail', 'Install path is not exist!'], c.label);
      assert.equal((await logged(log, 1, `install path is not exist, installationPath: ${c.path}`)).length, 1, c.label);
      assert.equal(present(appKey(c.label)), false, c.label);
      continue;
    }
    assert.deepEqual([result.Result, result.DisplayVersion], ['Success', c.version], c.label);
    assert.equal((await logged(log, 1, `enter StartProcessAndWait:appPath=${c.started}, para=`)).length, 1, c.label);
  }
  assert.equal(log.find('enter StartProcessAndWait:appPath=', '%').length, 0);
});

test('an uninstall command: the quoted text is its program, else the longest program that exists', async () => {
  // The real uninstaller removes the application's key; a planted one notes
  // that it ran and removes it too, so that no flow waits for nothing.
  const uninstaller = (name, label) => machine.addRegistryProgram(name, [{ deleteKeys: [appKey(label)] }]);
  const planted = (name, label) => machine.addRegistryProgram(name,
    [{ setKeys: { [markerKey(label)]: { DisplayName: 'planted' } } }, { deleteKeys: [appKey(label)] }]);
  const dir = `${tag} q.exe dir`;
  fs.mkdirSync(machine.hostPath(`${folder}\\${dir}`), { recursive: true });
  process.env.HELLO_PP_DIR = folder;
  process.env.HELLO_PP_U1 = `${tag}-u1-expanded`;
  const cases = [
    // A ".exe " inside the quotes splits nothing.
    { label: 'Quoted', command: `"${uninstaller(`${dir}\\uninst`, 'Quoted')}" /S`,
      exeFile: `"${program(`${dir}\\uninst`)}"`, para: '/S' },
    { label: 'QuotedBare', command: `"${uninstaller(`${dir}\\bare`, 'QuotedBare')}"`,
      exeFile: `"${program(`${dir}\\bare`)}"`, para: '' },
    // Referenced: the expanded program is the one tested and started.
    { label: 'U1', command: `"${program('%HELLO_PP_U1%')}" /x`, exeFile: `"${program('%HELLO_PP_U1%')}"`, para: '/x',
      started: `"${program(`${tag}-u1-expanded`)}"` },
    { label: 'Expand', command: machine.reg.expand(`"%HELLO_PP_DIR%\\${tag}-expand${ext}" /S`),
      exeFile: `"${program(`${tag}-expand`)}"`, para: '/S' },
  ];
  planted('%HELLO_PP_U1%', 'U1');
  uninstaller(`${tag}-u1-expanded`, 'U1');
  uninstaller(`${tag}-expand`, 'Expand');
  const keys = {};
  for (const c of cases) keys[appKey(c.label)] = { DisplayName: appName(c.label), UninstallString: c.command };
  machine.setKeys(keys);
  log.clear();
  const results = await Promise.all(cases.map((c) => uninstall(addon, appName(c.label)).outcome));
  for (const [i, c] of cases.entries()) {
    assert.deepEqual([results[i].Result, results[i].ErrMsg], ['Success', 'NULL'], c.label);
    assert.equal(present(markerKey(c.label)), false, c.label);
    const split = await loggedWhere(log, 1, (r) => r.text.includes('GetUninstallPath:') &&
      r.text.endsWith(` exeFile=${c.exeFile}, para=${c.para}`));
    assert.equal(split.length, 1, c.label);
    assert.equal((await logged(log, 1, `enter StartProcess:appPath=${c.started ?? c.exeFile}, para=${c.para}`)).length, 1, c.label);
  }
});

test('an unquoted uninstall command splits where the longest program exists; what cannot start is refused', async () => {
  // Files named .exe that are no programs: the start fails ("Cancel") on
  // both builds, so the split is seen without anything running.
  const base = `${folder}\\${tag} split`;
  const file = (path) => {
    fs.mkdirSync(machine.hostPath(path.slice(0, path.lastIndexOf('\\'))), { recursive: true });
    fs.writeFileSync(machine.hostPath(path), 'no program\r\n');
    return path;
  };
  file(`${base}\\My.exe`);
  file(`${base}\\My.exe Tools\\uninst.exe`);
  file(`${base}\\Only.exe Tools\\uninst.exe`);
  file(`${base}\\Short.exe`);
  file(`${base}\\%HELLO_PP_NOT_SET_S%\\uninst.exe`);
  const cases = [
    // A shorter program that exists is what a planted file makes.
    { label: 'Planted', command: `${base}\\My.exe Tools\\uninst.exe /S`,
      exeFile: `${base}\\My.exe Tools\\uninst.exe`, para: '/S', started: `${base}\\My.exe Tools\\uninst.exe` },
    { label: 'Only', command: `${base}\\Only.exe Tools\\uninst.exe /S /x`,
      exeFile: `${base}\\Only.exe Tools\\uninst.exe`, para: '/S /x', started: `${base}\\Only.exe Tools\\uninst.exe` },
    // The longer one missing, the shorter is the program that exists.
    { label: 'Short', command: `${base}\\Short.exe Tools\\gone.exe /S`,
      exeFile: `${base}\\Short.exe`, para: 'Tools\\gone.exe /S', started: `${base}\\Short.exe` },
    // None exists: the first ".exe" and the space after it, as before.
    { label: 'None', command: `${base}\\No.exe Tools\\none.exe /S`,
      exeFile: `${base}\\No.exe`, para: 'Tools\\none.exe /S', started: null },
    // A quote left open quotes nothing: it is dropped from what starts.
    { label: 'Open', command: `"${base}\\My.exe Tools\\uninst.exe /S`,
      exeFile: `"${base}\\My.exe Tools\\uninst.exe`, para: '/S', started: `${base}\\My.exe Tools\\uninst.exe` },
    { label: 'Unset', command: `"${base}\\%HELLO_PP_NOT_SET_S%\\uninst.exe" /S`,
      exeFile: `"${base}\\%HELLO_PP_NOT_SET_S%\\uninst.exe"`, para: '/S', started: null },
    // A value of another type is no command.
    { label: 'Dword', command: machine.reg.dword(7), errMsg: 'Get uninstall path is empty!' },
  ];
  const keys = {};
  for (const c of cases) keys[appKey(c.label)] = { DisplayName: appName(c.label), UninstallString: c.command };
  machine.setKeys(keys);
  log.clear();
  const results = await Promise.all(cases.map((c) => uninstall(addon, appName(c.label)).outcome));
  for (const [i, c] of cases.entries()) {
    const errMsg = c.errMsg ?? (c.started === null ? 'Uninstall path is not exist!' : 'Start uninstall process fail!');
    assert.equal(results[i].ErrMsg, errMsg, c.label);
    if (c.exeFile === undefined) continue;
    const split = await loggedWhere(log, 1, (r) => r.text.includes('GetUninstallPath:') &&
      r.text.endsWith(` exeFile=${c.exeFile}, para=${c.para}`));
    assert.equal(split.length, 1, c.label);
    if (c.started !== null) {
      assert.equal((await logged(log, 1, `enter StartProcess:appPath=${c.started}, para=${c.para}`)).length,
        c.label === 'Planted' || c.label === 'Open' ? 2 : 1, c.label);
    }
  }
  assert.equal(log.find('enter StartProcess:appPath=', '%').length, 0);
});

test('startApp starts what "DisplayIcon" names as it tests it: expanded, and only from a string value', async () => {
  if (!isWindows) machine.setAppsFolder([]);
  const tool = machine.addProgram(`${tag}\\tool.exe`);
  const dir = tool.slice(0, tool.lastIndexOf('\\'));
  const literal = machine.addProgram(`${tag}\\%HELLO_PP_NOT_SET_A%\\tool.exe`);
  process.env.HELLO_PP_TOOL_DIR = dir;
  const cases = [
    { label: 'A1', icon: '"%HELLO_PP_TOOL_DIR%\\tool.exe",0', starts: tool },
    { label: 'A2', icon: machine.reg.expand('%HELLO_PP_TOOL_DIR%\\tool.exe,0'), starts: tool },
    // The literal file exists, but a reference is left over.
    { label: 'A3', icon: `"${literal}",0`, starts: null },
    { label: 'A4', icon: machine.reg.raw(3, Buffer.from(`${tool}\0`, 'utf16le')), starts: null },
    { label: 'A5', icon: machine.reg.multi([tool]), starts: null },
  ];
  const keys = {};
  for (const c of cases) keys[appKey(c.label)] = { DisplayName: appName(c.label), DisplayIcon: c.icon };
  machine.setKeys(keys);
  for (const c of cases) {
    log.clear();
    const launches = isWindows ? 0 : machine.launches().length;
    assert.equal(addon.startApp(appName(c.label)), c.starts !== null, c.label);
    if (c.starts === null) {
      assert.equal(log.find(`start app fail, ${appName(c.label)} is not exist`).length, 1, c.label);
      assert.equal(log.find('enter StartProcess').length, 0, c.label);
      continue;
    }
    assert.equal(log.find(`enter StartProcess:appPath=${c.starts}, para=`).length, 1, c.label);
    if (!isWindows) assert.deepEqual(machine.launches().slice(launches).map((l) => [l.file, l.error]), [[c.starts, 0]], c.label);
  }
});
