'use strict';
// The real installers the install tests run (test/support/installers), held
// to what they are said to do: under Windows each one is run as a store runs
// it, silently, and its exit code and its Uninstall entry are checked, with
// the time each took; on the host build the set is built and each file's
// installer type is read by the native probe.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const installers = require('./support/installers');
const machine = require('./support/machine');
const { isWindows, programsDir } = require('./support/addon');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-installers-'));
const { set, skip } = installers.load(dir);
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

const probe = path.join(programsDir, isWindows ? 'installer_probe.exe' : 'installer_probe');
const probeMissing = fs.existsSync(probe) ? false : `${probe} is not built`;

function runProbe(args) {
  // Under Wine a start now and then fails before the program runs (no
  // status, no output): that one is made again; a program that ran is not.
  let run;
  for (let attempt = 0; attempt < 3; ++attempt) {
    run = spawnSync(probe, args, { encoding: 'utf8', windowsHide: true, timeout: 120000 });
    if (!run.error || run.error.code === 'ETIMEDOUT') break;
  }
  assert.equal(run.status, 0, `${probe} ${args.join(' ')}: ${run.error || ''} ${run.stdout}\n${run.stderr}`);
  return run.stdout.trim().split(/\r?\n/).filter(Boolean);
}

test('the installer type of each built file is read from its contents', {
  skip: skip || probeMissing,
}, () => {
  const expected = {
    appV1: 'nsis', appV2: 'nsis', app64: 'nsis', userApp: 'nsis', reboot: 'nsis', abort: 'nsis',
    nothing: 'nsis', bootstrapper: 'nsis', msi: 'msi', bootMsi: 'msi',
  };
  const names = Object.keys(expected);
  const lines = runProbe(['type', ...names.map((name) => set[name].file)]);
  assert.deepEqual(lines, names.map((name) => `${set[name].file}\t${expected[name]}`));
});

// ---- under Windows: the installers run ------------------------------------
const REG = process.arch === 'ia32' ? `${process.env.SystemRoot}\\Sysnative\\reg.exe` : 'reg';

// The values of an entry in the 64-bit view, or null when it is not there.
function entryValues(location, key) {
  const run = spawnSync(REG, ['query', machine.uninstallKey(location, key), '/reg:64'], { encoding: 'utf8' });
  if (run.status !== 0) return null;
  const values = {};
  for (const line of run.stdout.split(/\r?\n/)) {
    const match = /^ {4}(\S.*?) {4}(REG_\w+) {4}(.*)$/.exec(line);
    if (match) values[match[1]] = match[2] === 'REG_DWORD' ? Number(match[3]) : match[3];
  }
  return values;
}

// Where an entry is: the location that holds it, or null.
function findEntry(key) {
  for (const location of Object.keys(machine.uninstallLocations)) {
    const values = entryValues(location, key);
    if (values) return { location, values };
  }
  return null;
}

function run(file, args) {
  const started = process.hrtime.bigint();
  const result = spawnSync(file, args, { windowsHide: true, timeout: 120000 });
  assert.ifError(result.error);
  return { status: result.status, ms: Number(process.hrtime.bigint() - started) / 1e6 };
}

// Waits for the entry to be there (or gone) where it belongs; the time it
// took from `since`.
function waitForEntry({ location, key }, present, since, limitMs = 60000) {
  const sleep = new Int32Array(new SharedArrayBuffer(4));
  for (;;) {
    const values = entryValues(location, key);
    const ms = Number(process.hrtime.bigint() - since) / 1e6;
    if (Boolean(values) === present) return { values, ms };
    if (ms > limitMs) assert.fail(`the entry ${key} was ${present ? 'not written' : 'not removed'} within ${limitMs} ms`);
    Atomics.wait(sleep, 0, 0, 50);
  }
}

const msiexec = () => path.join(process.env.SystemRoot, 'System32', 'msiexec.exe');
const onWindows = skip || (isWindows ? false : 'the installers run under Windows');

test('the NSIS installers end with their exit codes and write their entries', { skip: onWindows }, (t) => {
  installers.takeRegistryTurn();
  const times = [];
  const step = (what, result) => {
    times.push(`${what}: ${result.ms.toFixed(0)} ms`);
    return result;
  };
  const expectEntry = (fixture, version) => {
    const found = findEntry(fixture.entry.key);
    assert.ok(found, `${fixture.entry.key} is not registered`);
    assert.equal(found.location, fixture.entry.location);
    assert.equal(found.values.DisplayName, fixture.entry.name);
    assert.equal(found.values.DisplayVersion, version);
    assert.match(found.values.QuietUninstallString, /^".*\\uninstall\.exe" \/S$/);
    return found.values;
  };
  // The uninstaller copies itself to the temporary folder, starts the copy and
  // ends at once: its entry goes after it has ended.
  const uninstall = (fixture) => {
    const values = expectEntry(fixture, fixture.entry.version);
    const program = /^"([^"]+)"/.exec(values.QuietUninstallString)[1];
    const result = step(`${fixture.entry.key} uninstaller`, run(program, ['/S']));
    assert.equal(result.status, 0);
    const gone = waitForEntry(fixture.entry, false, process.hrtime.bigint());
    times.push(`  entry gone ${gone.ms.toFixed(0)} ms after the uninstaller ended`);
  };
  t.after(() => {
    for (const line of times) t.diagnostic(line);
  });

  assert.equal(step('app v1', run(set.appV1.file, ['/S'])).status, 0);
  expectEntry(set.appV1, '1.0.0');
  assert.equal(step('app v2 over v1', run(set.appV2.file, ['/S'])).status, 0);
  expectEntry(set.appV2, '2.0.0');
  assert.equal(step('app v2 again', run(set.appV2.file, ['/S'])).status, 0);
  expectEntry(set.appV2, '2.0.0');
  uninstall(set.appV2);

  assert.equal(step('app, 64-bit view', run(set.app64.file, ['/S'])).status, 0);
  uninstall(set.app64);
  assert.equal(step('per-user app', run(set.userApp.file, ['/S'])).status, 0);
  uninstall(set.userApp);

  assert.equal(step('reboot', run(set.reboot.file, ['/S'])).status, 3010);
  expectEntry(set.reboot, '1.0.0');
  uninstall(set.reboot);

  assert.equal(step('abort', run(set.abort.file, ['/S'])).status, 2);
  assert.equal(step('nothing', run(set.nothing.file, ['/S'])).status, 0);
});

test('the MSI installs under its product code and msiexec /x removes it; the MSI a bootstrapper starts registers after it ended', {
  skip: onWindows,
}, (t) => {
  installers.takeRegistryTurn();
  const times = [];
  t.after(() => {
    for (const line of times) t.diagnostic(line);
  });
  const { msi, bootstrapper } = set;
  let result = run(msiexec(), ['/i', msi.file, '/quiet', '/norestart']);
  times.push(`msiexec /i: ${result.ms.toFixed(0)} ms, exit ${result.status}`);
  assert.equal(result.status, 0);
  const found = findEntry(msi.productCode);
  assert.ok(found, `${msi.productCode} is not registered`);
  assert.equal(found.location, msi.entry.location);
  assert.equal(found.values.DisplayName, msi.entry.name);
  assert.equal(found.values.DisplayVersion, '1.0.0');
  assert.equal(found.values.WindowsInstaller, 1);
  assert.equal(found.values.UninstallString.toLowerCase(), `msiexec.exe /i${msi.productCode}`.toLowerCase());
  result = run(msiexec(), ['/x', msi.productCode, '/quiet', '/norestart']);
  times.push(`msiexec /x: ${result.ms.toFixed(0)} ms, exit ${result.status}`);
  assert.equal(result.status, 0);
  assert.equal(findEntry(msi.productCode), null);

  result = run(bootstrapper.file, ['/S']);
  assert.equal(result.status, 0);
  const registered = waitForEntry(bootstrapper.entry, true, process.hrtime.bigint());
  times.push(`bootstrapper ended after ${result.ms.toFixed(0)} ms, its MSI registered ${registered.ms.toFixed(0)} ms later`);
  assert.equal(registered.values.WindowsInstaller, 1);
  result = run(msiexec(), ['/x', bootstrapper.productCode, '/quiet', '/norestart']);
  assert.equal(result.status, 0);
  assert.equal(findEntry(bootstrapper.productCode), null);
});

// ---- the process-tree follower on the real installers ----------------------
// The probe's report: { seen: [{ pid, parent, image, ms }], ended: {pid: {code, ms}}, end }.
function follow(args) {
  const lines = runProbe(['follow', ...args]);
  const report = { seen: [], ended: {}, images: {}, end: null, lines };
  for (const line of lines) {
    const [kind, ...fields] = line.split(' ');
    if (kind === 'seen') {
      report.seen.push({ pid: Number(fields[0]), parent: Number(fields[1]), image: fields[2].toLowerCase(), ms: Number(fields[3]) });
    } else if (kind === 'ended') {
      const code = fields[1].slice('exit='.length);
      report.ended[fields[0]] = { code: code === 'unknown' ? null : Number(code), ms: Number(fields[2]) };
    } else if (kind === 'process') {
      report.images[fields[0]] = fields[2].toLowerCase();
    } else if (kind === 'end') {
      report.end = Object.fromEntries(fields.slice(1).map((f) => f.split('=')));
      report.end.how = fields[0];
    }
  }
  return report;
}

test('the follower waits for what the bootstrapper and the uninstaller hand their work to', {
  skip: onWindows || probeMissing,
}, (t) => {
  installers.takeRegistryTurn();
  const { bootstrapper } = set;
  const boot = follow([bootstrapper.file, '/S']);
  for (const line of boot.lines) t.diagnostic(`bootstrapper: ${line}`);
  assert.equal(boot.end.how, 'AllEnded');
  assert.equal(boot.end['root-exit'], '0');
  const root = boot.seen[0];
  // Wine may give a process's image only in a later snapshot: the final
  // report of each process has it.
  const image = (p) => boot.images[p.pid] || p.image;
  const msi = boot.seen.find((p) => image(p) === 'msiexec.exe');
  assert.ok(msi, `no msiexec among ${boot.seen.map(image).join(', ')}`);
  assert.equal(msi.parent, root.pid);
  // msiexec ends after the bootstrapper, and the follow with the last of them.
  assert.ok(boot.ended[msi.pid].ms > boot.ended[root.pid].ms);
  assert.equal(boot.ended[msi.pid].code, 0);
  // By the end the package is in.
  assert.ok(entryValues(bootstrapper.entry.location, bootstrapper.entry.key), 'the MSI is not registered after the follow');
  assert.equal(run(msiexec(), ['/x', bootstrapper.productCode, '/quiet', '/norestart']).status, 0);

  // The NSIS uninstaller's copy in the temporary folder.
  const app = set.app64;
  assert.equal(run(app.file, ['/S']).status, 0);
  const values = entryValues(app.entry.location, app.entry.key);
  const uninstaller = /^"([^"]+)"/.exec(values.QuietUninstallString)[1];
  const removal = follow([uninstaller, '/S']);
  for (const line of removal.lines) t.diagnostic(`uninstaller: ${line}`);
  assert.equal(removal.end.how, 'AllEnded');
  assert.ok(removal.seen.length >= 2, 'the uninstaller\'s copy was not seen');
  const copy = removal.seen[1];
  assert.equal(copy.parent, removal.seen[0].pid);
  // The original is uninstall.exe; NSIS names its copy after itself (Un.exe
  // in a ~nsu folder of the temporary folder, Au_.exe in older versions).
  assert.equal(removal.images[removal.seen[0].pid], 'uninstall.exe');
  assert.match(removal.images[copy.pid], /^(un|au_|un_a)\.exe$/);
  assert.ok(removal.ended[copy.pid].ms >= removal.ended[removal.seen[0].pid].ms);
  // The copy removed the entry before it ended: nothing is left to wait for.
  assert.equal(entryValues(app.entry.location, app.entry.key), null);
});
