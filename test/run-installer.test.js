'use strict';
// runInstaller and runUninstaller with the test's own installers (programs
// that change the registry and end with a chosen exit code): the options and
// the file's type checked before anything starts, the outcome of each exit
// code and registry change, the calls in order, the uninstall command chosen,
// the elevation prompt declined, and a caller that goes away with a call
// pending. The real NSIS and Windows Installer packages are run in
// run-installer-real.test.js.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const machine = require('./support/machine');
const { isWindows, addonPath, logCollector } = require('./support/addon');

machine.create();
const hello = require('..');
test.after(() => machine.removeAddedKeys());

const tag = `zzHelloRun${process.pid.toString(36)}x${Date.now().toString(36)}`;
let serial = 0;
// A fresh entry of this file: its key, id, name and Uninstall key path.
function newEntry(location = 'machine') {
  const key = `${tag}-${++serial}`;
  const prefix = { machine: 'HKLM', machine32: 'HKLM32', user: 'HKCU' }[location];
  return { key, id: `${prefix}\\${key}`, name: `Hello Run ${tag} ${serial}`, path: machine.uninstallKey(location, key) };
}
const program = (steps) => machine.addRegistryProgram(`hello-run-${tag}-${++serial}`, steps);
const standinOnly = isWindows ? 'the stand-in records what it starts' : false;
const launchCount = () => (isWindows ? 0 : machine.launches().length);
const lastLaunch = () => machine.launches().at(-1);

// ---- before anything starts -------------------------------------------------

test('bad options and arguments reject with a TypeError and start nothing', async () => {
  const marker = newEntry();
  // With the base options it runs and registers the marker; each bad one
  // must keep it from running at all.
  const setup = program([{ setKeys: { [marker.path]: { DisplayName: marker.name } } }]);
  const base = { type: 'exe', args: [], registration: 0 };
  const cases = [
    [setup, { ...base, silent: 'yes' }, /"options\.silent" option must be a boolean/],
    [setup, { ...base, elevate: 1 }, /"options\.elevate"/],
    [setup, { ...base, registration: -1 }, /"options\.registration" option must be a whole number/],
    [setup, { ...base, timeout: -5 }, /"options\.timeout"/],
    [setup, { ...base, timeout: 1.5 }, /"options\.timeout"/],
    [setup, { ...base, timeout: 2 ** 31 }, /"options\.timeout"/],
    [setup, { ...base, registration: '100' }, /"options\.registration" option must be a number/],
    [setup, { ...base, type: 'zip' }, /"options\.type" option must be one of auto, msi, nsis, inno, burn, exe/],
    [setup, { ...base, type: 3 }, /"options\.type" option must be a string/],
    [setup, { ...base, args: '/S' }, /"options\.args" option must be an array/],
    [setup, { ...base, args: ['/S', 3] }, /"options\.args\[1\]" option must be a string/],
    [setup, { ...base, log: 12 }, /"options\.log"/],
    [setup, { ...base, expect: 'name' }, /"options\.expect" option must be an object/],
    [setup, { ...base, expect: {} }, /exactly one of name, productCode and id/],
    [setup, { ...base, expect: { name: 'a', id: 'HKLM\\a' } }, /exactly one/],
    [setup, { ...base, expect: { productCode: 'not-a-guid' } }, /must be a product code/],
    [setup, { ...base, expect: { id: 'HKEY_LOCAL_MACHINE\\x' } }, /must be an entry id/],
    [setup, { ...base, expect: { name: '' } }, /non-empty string/],
    [setup, 'silent', /"options" argument must be an object/],
    ['', base, /"file" argument must be a non-empty string/],
    [42, base, /"file" argument must be a string/],
  ];
  const before = launchCount();
  for (const [file, options, message] of cases) {
    await assert.rejects(hello.runInstaller(file, options), (error) => {
      assert.ok(error instanceof TypeError, `${JSON.stringify(options)}: ${error}`);
      assert.match(error.message, message);
      assert.match(error.code, /^ERR_INVALID_ARG_(TYPE|VALUE)$/);
      return true;
    });
  }
  for (const [app, options] of [[undefined, {}], ['', {}], [{ name: 'x' }, {}], ['Some App', { removal: -1 }], ['Some App', { silent: null }]]) {
    await assert.rejects(hello.runUninstaller(app, options), TypeError);
  }
  assert.equal(launchCount(), before);
  assert.equal(machine.readString(marker.path, 'DisplayName'), null);
  // The same call with the base options does run.
  const outcome = await hello.runInstaller(setup, base);
  assert.equal(outcome.status, 'installed');
  assert.equal(outcome.app.name, marker.name);
});

// Small files of each kind. A program: the DOS and PE headers and a section
// table; its kind is in a section name, in NSIS' first header after the
// image, or in Inno Setup's table in the resources.
function peFile({ sections = [['.text', 0x200, 0x200]], dll = false, after = null, resources = null } = {}) {
  const table = sections.map(([name]) => name);
  if (resources) table.push('.rsrc');
  let end = 0x200;
  const layout = [...sections];
  if (resources) layout.push(['.rsrc', end + sections.length * 0x200, 0x200]);
  const size = 0x200 + layout.length * 0x200 + (after ? 0x200 : 0);
  const file = Buffer.alloc(size);
  file.write('MZ', 0, 'latin1');
  file.writeUInt32LE(0x40, 0x3c);
  file.write('PE\0\0', 0x40, 'latin1');
  file.writeUInt16LE(0x14c, 0x44);
  file.writeUInt16LE(layout.length, 0x46);
  file.writeUInt16LE(0, 0x54); // no optional header
  file.writeUInt16LE(dll ? 0x2002 : 0x0002, 0x56);
  layout.forEach(([name], i) => {
    const entry = 0x58 + i * 40;
    file.write(name, entry, 'latin1');
    file.writeUInt32LE(0x200, entry + 16);
    file.writeUInt32LE(0x200 * (i + 1), entry + 20);
    end = 0x200 * (i + 2);
  });
  if (resources) resources.copy(file, 0x200 * layout.length + 8);
  if (after) after.copy(file, end);
  void table;
  return file;
}
const nsisHeader = Buffer.concat([Buffer.alloc(4), Buffer.from([0xef, 0xbe, 0xad, 0xde]), Buffer.from('NullsoftInst', 'latin1'), Buffer.alloc(12)]);
const innoTable = Buffer.concat([Buffer.from('rDlPtS02', 'latin1'), Buffer.from([0x87]), Buffer.from('eVx', 'latin1')]);
function compoundFile(msiClass) {
  const file = Buffer.alloc(1024);
  Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]).copy(file);
  file.writeUInt16LE(9, 0x1e);
  file.writeUInt32LE(0, 0x30);
  file[512 + 0x42] = 5;
  if (msiClass) Buffer.from([0x84, 0x10, 0x0c, 0, 0, 0, 0, 0, 0xc0, 0, 0, 0, 0, 0, 0, 0x46]).copy(file, 512 + 0x50);
  return file;
}
const zipFile = Buffer.concat([Buffer.from('PK\x03\x04', 'latin1'), Buffer.alloc(60)]);

test('the type of the file: what no installer is rejects with a code and starts nothing', async () => {
  const folder = machine.programsFolder();
  const write = (name, bytes) => {
    const file = `${folder}\\${tag}-${name}`;
    fs.writeFileSync(isWindows ? file : machine.hostPath(file), bytes);
    return file;
  };
  const cases = [
    ['an MSIX package', write('app.msix', zipFile), 'ERR_HELLO_MSIX_UNSUPPORTED', /MSIX or AppX package/],
    ['an MSIX package, whatever the type says', write('bundle.appxbundle', zipFile), 'ERR_HELLO_MSIX_UNSUPPORTED', /MSIX/, { type: 'exe', args: [] }],
    ['garbage', write('garbage.exe', Buffer.from('just some text, no program\n')), 'ERR_HELLO_NOT_AN_INSTALLER', /neither a Windows Installer package nor a Windows program/],
    ['an empty file', write('empty.exe', Buffer.alloc(0)), 'ERR_HELLO_NOT_AN_INSTALLER', /neither/],
    ['a DLL', write('library.exe', peFile({ dll: true })), 'ERR_HELLO_NOT_AN_INSTALLER', /neither/],
    ['a compound file that is no package', write('document.doc', compoundFile(false)), 'ERR_HELLO_NOT_AN_INSTALLER', /neither/],
    ['a plain program without args', write('plain.exe', peFile()), 'ERR_HELLO_NO_SILENT_SWITCHES', /no known silent switches: pass them in `args`/],
    ['a directory', folder, 'ERR_HELLO_INSTALLER_IS_DIRECTORY', /is a directory/],
    ['a missing file', `${folder}\\${tag}-nothing-here.exe`, 'ERR_HELLO_INSTALLER_NOT_FOUND', /no installer at/],
    ['a missing folder', `${folder}\\${tag}-no-folder\\setup.exe`, 'ERR_HELLO_INSTALLER_NOT_FOUND', /no installer at/],
  ];
  const before = launchCount();
  for (const [what, file, code, message, options = {}] of cases) {
    await assert.rejects(hello.runInstaller(file, options), (error) => {
      assert.ok(!(error instanceof TypeError), what);
      assert.equal(error.code, code, what);
      assert.match(error.message, message, what);
      return true;
    });
  }
  assert.equal(launchCount(), before);
});

test('the type of the file picks the program and switches started', { skip: standinOnly }, async () => {
  const folder = machine.programsFolder();
  const write = (name, bytes) => {
    const file = `${folder}\\${tag}-${name}`;
    fs.writeFileSync(machine.hostPath(file), bytes);
    return file;
  };
  const msiexec = 'C:\\Windows\\System32\\msiexec.exe';
  // None of these is a program the stand-in can run (nor is msiexec there):
  // the start fails, and the outcome names the type that was used.
  const cases = [
    ['a Windows Installer package', write('package.msi', compoundFile(true)), 'msi', msiexec, (f) => ['/i', f, '/quiet', '/norestart']],
    ['a compound file without a class named .msi', write('classless.msi', compoundFile(false)), 'msi', msiexec, (f) => ['/i', f, '/quiet', '/norestart']],
    ['an NSIS installer', write('nsis.exe', peFile({ after: nsisHeader })), 'nsis', null, () => ['/S']],
    ['an Inno Setup installer', write('inno.exe', peFile({ resources: innoTable })), 'inno', null, () => ['/SP-', '/VERYSILENT', '/SUPPRESSMSGBOXES', '/NORESTART']],
    ['a Burn bundle', write('bundle.exe', peFile({ sections: [['.text'], ['.wixburn']] })), 'burn', null, () => ['/quiet', '/norestart']],
    ['a plain program with args', write('plain2.exe', peFile()), 'exe', null, () => ['--quiet', 'a b'], { args: ['--quiet', 'a b'] }],
    ['an MSI with a log', write('logged.msi', compoundFile(true)), 'msi', msiexec, (f) => ['/i', f, '/quiet', '/norestart', '/log', 'C:\\logs\\x.log'], { log: 'C:\\logs\\x.log' }],
    ['args replace the switches', write('nsis2.exe', peFile({ after: nsisHeader })), 'nsis', null, () => ['/S', '/D=C:\\x'], { args: ['/S', '/D=C:\\x'] }],
    ['not silent', write('nsis3.exe', peFile({ after: nsisHeader })), 'nsis', null, () => [], { silent: false }],
    ['the type named', write('named.exe', peFile()), 'inno', null, () => ['/SP-', '/VERYSILENT', '/SUPPRESSMSGBOXES', '/NORESTART'], { type: 'inno' }],
  ];
  for (const [what, file, type, started, args, options = {}] of cases) {
    const outcome = await hello.runInstaller(file, { registration: 0, ...options });
    assert.equal(outcome.installerType, type, what);
    assert.equal(outcome.status, 'failed', what);
    assert.equal(outcome.exitCode, null, what);
    assert.match(outcome.message, /^the installer could not be started \(Windows error \d+\)$/, what);
    const launch = lastLaunch();
    assert.equal(launch.api, 'ShellExecuteExW', what);
    assert.equal(launch.verb, 'runas', what);
    assert.equal(launch.file, started || file, what);
    assert.deepEqual(launch.args, args(file), what);
  }
});

// ---- outcomes -----------------------------------------------------------------

test('a new entry is installed, a new version updates it, the same version again is unchanged', async () => {
  const app = newEntry();
  const values = (version) => ({ DisplayName: app.name, DisplayVersion: version, Publisher: 'Hello Tests', InstallLocation: 'C:\\Apps\\Run', QuietUninstallString: 'C:\\Apps\\Run\\un.exe /S' });
  const v1 = program([{ wait: 200 }, { setKeys: { [app.path]: values('1.0') } }]);
  const v2 = program([{ setKeys: { [app.path]: values('2.0') } }]);
  const options = { type: 'exe', args: ['/quiet'], expect: { name: app.name.toUpperCase() } };

  const installed = await hello.runInstaller(v1, options);
  assert.deepEqual({ ...installed, elapsedMs: 0 }, {
    status: 'installed', exitCode: 0, rebootRequired: false, installerType: 'exe',
    // The entry as listApps gives it (hidden: it has no UninstallString).
    app: {
      id: app.id, location: 'HKLM', keyName: app.key, scope: 'machine', name: app.name, version: '1.0',
      publisher: 'Hello Tests', installLocation: 'C:\\Apps\\Run', installDate: '', icon: '',
      uninstallString: '', quietUninstallString: 'C:\\Apps\\Run\\un.exe /S', modifyPath: '', helpLink: '',
      urlInfoAbout: '', estimatedSizeKiB: null, windowsInstaller: false, productCode: '', systemComponent: false,
      noRemove: false, noModify: false, parentKeyName: '', releaseType: '', hidden: true,
    },
    previous: null,
    changes: { added: [installed.app], updated: [] },
    message: `installed "${app.name}" 1.0`,
    elapsedMs: 0,
  });
  assert.ok(installed.elapsedMs >= 200, `${installed.elapsedMs} ms`);
  assert.deepEqual(hello.listApps({ hidden: true }).find((e) => e.id === app.id), installed.app);

  const updated = await hello.runInstaller(v2, options);
  assert.equal(updated.status, 'updated');
  assert.equal(updated.previous.version, '1.0');
  assert.equal(updated.app.version, '2.0');
  assert.deepEqual(updated.changes, { added: [], updated: [updated.app] });
  assert.equal(updated.message, `updated "${app.name}" from 1.0 to 2.0`);

  // Written again at the same version; without `expect`, the one entry that
  // changed is the application.
  // (A value of its own: Wine leaves the key's time alone for a value set
  // to what it holds.)
  const rewrite = program([{ setKeys: { [app.path]: { ...values('2.0'), InstallDate: `${Date.now()}` } } }]);
  const again = await hello.runInstaller(rewrite, { type: 'exe', args: [] });
  assert.equal(again.status, 'unchanged');
  assert.equal(again.app.id, app.id);
  assert.equal(again.previous.version, '2.0');
  assert.equal(again.message, `"${app.name}" 2.0 was installed again at the same version`);

  // Not written at all: still installed at its version, after the wait.
  const untouched = await hello.runInstaller(program([]), { ...options, registration: 300 });
  assert.equal(untouched.status, 'unchanged');
  assert.equal(untouched.message, `"${app.name}" 2.0 is installed at the same version; the installer did not write its entry again`);
  assert.deepEqual(untouched.changes, { added: [], updated: [] });
  assert.ok(untouched.elapsedMs >= 300);
});

test('each exit code has its outcome, whatever the registry shows', async () => {
  const cases = [
    // [type, code, status, rebootRequired, message]
    ['nsis', 3010, 'installed', true, /; a restart is needed to finish$/],
    ['burn', 1641, 'installed', true, /; the installer has started a restart$/],
    ['nsis', 1, 'cancelled', false, /^the installation was cancelled: the user cancelled the installation \(exit code 1\)$/],
    ['nsis', 2, 'failed', false, /^the installer failed: the installer aborted \(exit code 2\)$/],
    ['inno', 2, 'cancelled', false, /cancelled before the installation started \(exit code 2\)$/],
    ['inno', 5, 'cancelled', false, /\(exit code 5\)$/],
    ['inno', 8, 'failed', true, /^the installer failed: the installation cannot go on until the computer restarts \(exit code 8\)$/],
    ['burn', 1602, 'cancelled', false, /\(exit code 1602\)$/],
    ['burn', 1618, 'failed', false, /^the installer failed: another installation is in progress \(exit code 1618\)$/],
    ['burn', 1603, 'failed', false, /fatal error during installation \(exit code 1603\)$/],
    ['burn', 1625, 'failed', false, /blocked by policy/],
    ['exe', 1223, 'cancelled', false, /the elevation prompt was declined \(exit code 1223\)$/],
    ['exe', 42, 'failed', false, /^the installer failed: exit code 42$/],
  ];
  for (const [type, code, status, rebootRequired, message] of cases) {
    const app = newEntry();
    // Every one registers its entry: only the code decides a failure.
    const setup = program([{ setKeys: { [app.path]: { DisplayName: app.name, DisplayVersion: '1' } } }, { exit: code }]);
    const outcome = await hello.runInstaller(setup, { type, args: [], expect: { id: app.id } });
    const what = `${type} ${code}`;
    assert.equal(outcome.status, status, what);
    assert.equal(outcome.exitCode, code, what);
    assert.equal(outcome.rebootRequired, rebootRequired, what);
    assert.equal(outcome.installerType, type, what);
    assert.match(outcome.message, message, what);
    assert.equal(outcome.app?.id, app.id, what);
  }
});

test('an installer that registers nothing fails after the registration wait; one that changes several entries names none', async () => {
  const nothing = await hello.runInstaller(program([{ wait: 100 }]), { type: 'nsis', registration: 400 });
  assert.equal(nothing.status, 'failed');
  assert.equal(nothing.exitCode, 0);
  assert.equal(nothing.app, null);
  assert.equal(nothing.message, 'the installer ended without registering an application');
  assert.ok(nothing.elapsedMs >= 500, `${nothing.elapsedMs} ms`);

  const [a, b] = [newEntry(), newEntry('user')];
  const setup = program([{ setKeys: { [a.path]: { DisplayName: a.name }, [b.path]: { DisplayName: b.name } } }]);
  const several = await hello.runInstaller(setup, { type: 'nsis' });
  assert.equal(several.status, 'installed');
  assert.equal(several.app, null);
  assert.deepEqual(several.changes.added.map((e) => e.id).sort(), [a.id, b.id].sort());
  assert.match(several.message, /^the installer changed 2 entries \(.*\); name the application with `expect` to tell which$/);

  // Told which, another entry's change is not the application's.
  const c = newEntry();
  const other = await hello.runInstaller(program([{ setKeys: { [c.path]: { DisplayName: c.name } } }]),
    { type: 'nsis', expect: { name: `${c.name} Other` }, registration: 300 });
  assert.equal(other.status, 'failed');
  assert.match(other.message, /^the installer ended without registering an application named ".* Other" \(it changed ".*"\)$/);
});

test('an entry written after the installer and its processes ended is waited for, on the registry watch', async () => {
  // Written from outside the followed processes a second after the
  // installer ended, as by a service the installer asked to do it, a value
  // at a time: the name first, the version a moment later. The location is
  // there before, as on any machine with an application installed, so that
  // its watch wakes on the write.
  const earlier = newEntry();
  machine.setKeys({ [earlier.path]: { DisplayName: earlier.name } });
  const app = newEntry();
  const pending = hello.runInstaller(program([]), { type: 'nsis', expect: { name: app.name }, registration: 20000 });
  await new Promise((resolve) => setTimeout(resolve, 1000));
  machine.setKeys({ [app.path]: { DisplayName: app.name } });
  // (Under Wine the write itself, a reg.exe, takes longer than that.)
  if (!isWindows) await new Promise((resolve) => setTimeout(resolve, 100));
  machine.setKeys({ [app.path]: { DisplayVersion: '3' } });
  const outcome = await pending;
  assert.equal(outcome.status, 'installed');
  assert.equal(outcome.app.version, '3');
  // Found on the change, long before the 20 s would have passed.
  assert.ok(outcome.elapsedMs >= 1000 && outcome.elapsedMs < 6000, `${outcome.elapsedMs} ms`);
});

test('two calls at once run one after the other, each with its own outcome', async () => {
  const [a, b] = [newEntry(), newEntry()];
  const first = program([{ wait: 600 }, { setKeys: { [a.path]: { DisplayName: a.name } } }]);
  const second = program([{ setKeys: { [b.path]: { DisplayName: b.name } } }]);
  const ends = [];
  const calls = [
    hello.runInstaller(first, { type: 'nsis' }).then((o) => { ends.push('first'); return o; }),
    hello.runInstaller(second, { type: 'nsis' }).then((o) => { ends.push('second'); return o; }),
  ];
  const [one, two] = await Promise.all(calls);
  assert.deepEqual(ends, ['first', 'second']);
  // Had the second run beside the first, the first would have seen its entry.
  assert.deepEqual(one.changes.added.map((e) => e.id), [a.id]);
  assert.deepEqual(two.changes.added.map((e) => e.id), [b.id]);
  assert.equal(one.app.id, a.id);
  assert.equal(two.app.id, b.id);
  assert.equal(two.previous, null);
  if (!isWindows) assert.deepEqual(machine.launches().slice(-2).map((l) => l.file), [first, second]);
});

test('the install thread\'s records reach initLogger\'s destination, tagged as another thread\'s', async () => {
  const log = logCollector();
  hello.initLogger(log.callback);
  const app = newEntry();
  const setup = program([{ setKeys: { [app.path]: { DisplayName: app.name } } }]);
  const installed = await hello.runInstaller(setup, { type: 'nsis', expect: { name: app.name } });
  machine.setKeys({ [app.path]: { QuietUninstallString: `"${program([{ deleteKeys: [app.path] }])}" -q` } });
  const removed = await hello.runUninstaller(app.id);
  assert.equal(removed.status, 'removed', removed.message);
  // They come through a queue: the last one is the uninstall's outcome.
  const last = `removed after ${removed.elapsedMs} ms: ${removed.message}`;
  for (let i = 0; i < 200 && log.find(last).length === 0; i++) await new Promise((resolve) => setTimeout(resolve, 10));
  const ours = log.records.filter((r) => r.file === 'InstallerRun');
  const lines = ours.map((r) => r.text.replace(/:\d+ /, ': '));
  assert.ok(ours.every((r) => r.text.startsWith('thread ')), lines.join('\n'));
  for (const line of [
    `thread RunInstaller: enter RunInstaller:file=${setup}, type=nsis`,
    `thread RunInstaller: installed after ${installed.elapsedMs} ms: ${installed.message}`,
    `thread RunUninstaller: enter RunUninstaller:app=${app.id}`,
    `thread RunUninstaller: ${last}`,
  ]) assert.ok(lines.includes(line), `${line}\nnot among:\n${lines.join('\n')}`);
});

test('a declined elevation prompt is cancelled, with the entry as it was', { skip: isWindows ? 'the stand-in declines the prompt' : false }, async (t) => {
  machine.declineElevation(true);
  t.after(() => machine.declineElevation(false));
  const app = newEntry();
  const setup = program([{ setKeys: { [app.path]: { DisplayName: app.name, DisplayVersion: '2.0' } } }]);
  machine.setKeys({ [app.path]: { DisplayName: app.name, DisplayVersion: '1.5', QuietUninstallString: `"${program([{ deleteKeys: [app.path] }])}" -q` } });
  const before = launchCount();
  const outcome = await hello.runInstaller(setup, { type: 'nsis', expect: { name: app.name } });
  assert.equal(outcome.status, 'cancelled');
  assert.equal(outcome.exitCode, null);
  assert.equal(outcome.message, 'the elevation prompt was declined');
  assert.equal(outcome.previous.version, '1.5');
  assert.equal(outcome.app.version, '1.5');
  // Asked for, declined, nothing started.
  assert.equal(machine.launches().length, before + 1);
  assert.equal(lastLaunch().error, 1223);

  const fresh = await hello.runInstaller(setup, { type: 'nsis', expect: { name: `${app.name} New` } });
  assert.equal(fresh.status, 'cancelled');
  assert.equal(fresh.previous, null);

  const removal = await hello.runUninstaller(app.id);
  assert.equal(removal.status, 'cancelled');
  assert.equal(removal.app.id, app.id);
  assert.equal(machine.readString(app.path, 'DisplayName'), app.name);
});

test('elevate: false starts the installer with the caller\'s rights', { skip: standinOnly }, async () => {
  const app = newEntry('user');
  const setup = program([{ setKeys: { [app.path]: { DisplayName: app.name } } }]);
  const outcome = await hello.runInstaller(setup, { type: 'nsis', elevate: false });
  assert.equal(outcome.status, 'installed');
  const launch = lastLaunch();
  assert.equal(launch.api, 'CreateProcessW');
  assert.deepEqual(launch.args, ['/S']);
});

// ---- runUninstaller -----------------------------------------------------------

test('runUninstaller finds the entry by id, entry or name (ignoring case) and waits for it to go', async () => {
  const app = newEntry();
  app.name = `${app.name} Café Жук`;
  const uninstaller = program([{ wait: 200 }, { deleteKeys: [app.path] }]);
  // A quoted program ends at its closing quote, whatever its extension (a
  // .cmd under Windows).
  const quiet = `"${uninstaller}" --quiet`;
  const set = () => machine.setKeys({ [app.path]: { DisplayName: app.name, DisplayVersion: '4.1', QuietUninstallString: quiet } });
  for (const by of [app.id, { id: app.id, name: 'ignored' }, app.name.toUpperCase()]) {
    set();
    const outcome = await hello.runUninstaller(by);
    assert.equal(outcome.status, 'removed', `${JSON.stringify(by)}: ${outcome.message}`);
    assert.equal(outcome.exitCode, 0);
    assert.equal(outcome.rebootRequired, false);
    assert.equal(outcome.app.id, app.id);
    assert.equal(outcome.app.version, '4.1');
    assert.equal(outcome.message, `removed "${app.name}" 4.1`);
    assert.equal(machine.readString(app.path, 'DisplayName'), null);
    if (!isWindows) assert.deepEqual(lastLaunch().args, ['--quiet']);
  }
  const gone = await hello.runUninstaller(app.id);
  assert.deepEqual(gone, { status: 'notInstalled', exitCode: null, rebootRequired: false, app: null, message: `no application with id ${app.id} is installed`, elapsedMs: gone.elapsedMs });
  assert.equal((await hello.runUninstaller(`${app.name} Never`)).status, 'notInstalled');
});

test('an uninstaller that fails or leaves its entry is "failed"', async () => {
  const app = newEntry();
  const failing = program([{ exit: 1603 }]);
  machine.setKeys({ [app.path]: { DisplayName: app.name, QuietUninstallString: `MsiExec.exe /X${app.key}`, UninstallString: `"${failing}"` } });
  // Run without silent switches: its UninstallString as it is; 1603 has no
  // meaning for a plain program.
  let outcome = await hello.runUninstaller(app.id, { silent: false });
  assert.equal(outcome.status, 'failed');
  assert.equal(outcome.exitCode, 1603);
  assert.equal(outcome.message, 'the uninstaller failed: exit code 1603');

  const leaving = program([]);
  machine.setKeys({ [app.path]: { UninstallString: `"${leaving}"` } });
  outcome = await hello.runUninstaller(app.name, { silent: false, removal: 300 });
  assert.equal(outcome.status, 'failed');
  assert.equal(outcome.exitCode, 0);
  assert.equal(outcome.message, `the uninstaller ended, but the entry of "${app.name}" is still there`);
  assert.ok(outcome.elapsedMs >= 300);

  // A plain program has no silent switches: rejected, nothing started.
  machine.setKeys({ [app.path]: { QuietUninstallString: null } });
  const before = launchCount();
  await assert.rejects(hello.runUninstaller(app.id), { code: 'ERR_HELLO_NO_SILENT_SWITCHES', message: /has no known silent switches: pass silent: false/ });
  assert.equal(launchCount(), before);
  machine.setKeys({ [app.path]: { UninstallString: null } });
  outcome = await hello.runUninstaller(app.id);
  assert.equal(outcome.status, 'failed');
  assert.equal(outcome.message, `the entry of "${app.name}" has no uninstall command`);
  machine.setKeys({ [app.path]: { UninstallString: `"C:\\${tag}\\missing\\un.exe" /S` } });
  outcome = await hello.runUninstaller(app.id, { silent: false });
  assert.equal(outcome.message, `the uninstaller C:\\${tag}\\missing\\un.exe does not exist`);
  // A variable left in the program's path once expanded: what starts it
  // could expand it otherwise than it was checked.
  machine.setKeys({ [app.path]: { UninstallString: machine.reg.expand(`"C:\\%HELLO_RUN_UNSET_${tag}%\\un.exe" /S`) } });
  outcome = await hello.runUninstaller(app.id, { silent: false });
  assert.equal(outcome.status, 'failed');
  assert.equal(outcome.message, `the uninstaller's path C:\\%HELLO_RUN_UNSET_${tag}%\\un.exe names an environment variable that is not set`);
  assert.equal(launchCount(), before);
  machine.deleteKeys([app.path]);
});

test('the uninstall command: msiexec by its path for a product, the user\'s entries unelevated, machine-wide first, variables expanded', { skip: standinOnly }, async () => {
  const msiexec = 'C:\\Windows\\System32\\msiexec.exe';
  const product = `{${require('node:crypto').randomUUID().toUpperCase()}}`;
  const msi = { path: machine.uninstallKey('machine32', product), id: `HKLM32\\${product}` };
  // A stand-in msiexec that removes the product.
  const fake = program([{ deleteKeys: [msi.path] }]);
  const target = machine.hostPath(msiexec);
  fs.mkdirSync(path.dirname(target), { recursive: true });
  fs.copyFileSync(machine.hostPath(fake), target);
  fs.chmodSync(target, 0o755);
  fs.copyFileSync(`${machine.hostPath(fake)}.steps.json`, `${target}.steps.json`);
  machine.setKeys({ [msi.path]: { DisplayName: `Hello Run ${tag} MSI`, DisplayVersion: '1.0.0', WindowsInstaller: machine.reg.dword(1), UninstallString: `MsiExec.exe /I${product}` } });
  let outcome = await hello.runUninstaller(msi.id);
  assert.equal(outcome.status, 'removed');
  assert.equal(outcome.app.productCode, product);
  assert.equal(outcome.app.windowsInstaller, true);
  let launch = lastLaunch();
  assert.equal(launch.file, msiexec);
  assert.equal(launch.verb, 'runas');
  assert.deepEqual(launch.args, ['/x', product, '/quiet', '/norestart']);

  // The same name machine-wide and per user: the machine-wide one is run,
  // elevated; the per-user one with the user's rights only.
  const name = `Hello Run ${tag} Both`;
  const [machineWide, perUser] = [newEntry('machine32'), newEntry('user')];
  const removeMachine = program([{ deleteKeys: [machineWide.path] }]);
  const removeUser = program([{ deleteKeys: [perUser.path] }]);
  process.env.HELLO_RUN_PROGRAMS = machine.programsFolder();
  const expanded = removeUser.replace(machine.programsFolder(), '%hello_run_programs%');
  machine.setKeys({
    [perUser.path]: { DisplayName: name, QuietUninstallString: machine.reg.expand(`"${expanded}" --user`) },
    [machineWide.path]: { DisplayName: name, QuietUninstallString: `"${removeMachine}" --machine` },
  });
  outcome = await hello.runUninstaller(name);
  assert.equal(outcome.app.id, machineWide.id);
  launch = lastLaunch();
  assert.equal(launch.verb, 'runas');
  assert.deepEqual(launch.args, ['--machine']);
  outcome = await hello.runUninstaller(name);
  assert.equal(outcome.status, 'removed');
  assert.equal(outcome.app.id, perUser.id);
  launch = lastLaunch();
  assert.equal(launch.api, 'CreateProcessW');
  assert.equal(launch.commandLine, `"${removeUser}" --user`);
});

test('msiexec is started from the system folder the system reports, however long; without one nothing starts, whatever SystemRoot says', { skip: standinOnly }, async (t) => {
  // An msiexec where %SystemRoot%\\System32 points: the environment is the
  // caller's to set and must never choose the program that runs elevated.
  const planted = machine.addProgram(`${tag}-root\\System32\\msiexec.exe`);
  const savedRoot = process.env.SystemRoot;
  process.env.SystemRoot = planted.slice(0, -'\\System32\\msiexec.exe'.length);
  t.after(() => {
    if (savedRoot === undefined) delete process.env.SystemRoot;
    else process.env.SystemRoot = savedRoot;
    machine.setWindowsDirectory(null);
  });
  const log = logCollector();
  hello.initLogger(log.callback);

  const folder = machine.programsFolder();
  const file = `${folder}\\${tag}-system.msi`;
  fs.writeFileSync(machine.hostPath(file), compoundFile(true));
  const guid = () => `{${require('node:crypto').randomUUID().toUpperCase()}}`;
  const product = guid();
  const productPath = machine.uninstallKey('machine', product);
  // An entry that is not Windows Installer's own but names msiexec.
  const named = newEntry();
  machine.setKeys({
    [productPath]: { DisplayName: `Hello Run ${tag} System MSI`, WindowsInstaller: machine.reg.dword(1), UninstallString: `MsiExec.exe /I${product}` },
    [named.path]: { DisplayName: named.name, UninstallString: `MsiExec.exe /X${guid()}` },
  });
  t.after(() => machine.deleteKeys([productPath, named.path]));

  // Longer than MAX_PATH, so that a fixed buffer cannot hold it.
  const long = `D:\\${Array(24).fill('Zqx Windows Folder').join('\\')}`;
  const longMsiexec = `${long}\\System32\\msiexec.exe`;
  const calls = [
    ['runInstaller of an MSI', () => hello.runInstaller(file, { registration: 0 }), 'the installer', ['/i', file, '/quiet', '/norestart']],
    ['runUninstaller of a product', () => hello.runUninstaller(`HKLM\\${product}`, { removal: 0 }), 'the uninstaller', ['/x', product, '/quiet', '/norestart']],
    // Checked before it starts: the entry's msiexec is the system's.
    ['runUninstaller of an entry naming msiexec', () => hello.runUninstaller(named.id, { removal: 0 }), 'the uninstaller', null],
  ];
  for (const [what, call, subject, args] of calls) {
    // Without the system folder: the call's failure to start, nothing started.
    machine.setWindowsDirectory('');
    log.clear();
    const before = launchCount();
    let outcome = await call();
    assert.equal(outcome.status, 'failed', what);
    assert.equal(outcome.exitCode, null, what);
    assert.equal(outcome.message, `${subject} could not be started (Windows error 2)`, what);
    assert.equal(launchCount(), before, what);
    const last = `failed after ${outcome.elapsedMs} ms: ${outcome.message}`;
    for (let i = 0; i < 200 && log.find(last).length === 0; i++) await new Promise((resolve) => setTimeout(resolve, 10));
    const lines = log.records.map((r) => `${r.file} ${r.level} ${r.text.replace(/:\d+ /, ': ')}`);
    assert.ok(lines.includes('commonFunc 5 thread MsiexecPath: GetSystemDirectory error:2'), `${what}:\n${lines.join('\n')}`);
    assert.deepEqual(log.find(' starting '), [], what);

    // A system folder longer than MAX_PATH is still the one used.
    machine.setWindowsDirectory(long);
    outcome = await call();
    assert.equal(outcome.status, 'failed', what);
    if (args) {
      assert.equal(outcome.message, `${subject} could not be started (Windows error 2)`, what);
      const launch = lastLaunch();
      assert.equal(launch.file, longMsiexec, what);
      assert.deepEqual(launch.args, args, what);
    } else {
      assert.equal(outcome.message, `the uninstaller ${longMsiexec} does not exist`, what);
    }
  }
  assert.notEqual(machine.readString(productPath, 'DisplayName'), null);
  assert.notEqual(machine.readString(named.path, 'DisplayName'), null);
  assert.deepEqual(machine.programRuns(planted), []);
  // The planted program does run when it is named: its silence above is the
  // module's doing.
  machine.setWindowsDirectory(null);
  await hello.runInstaller(planted, { type: 'exe', args: ['control'], registration: 0 });
  assert.deepEqual(machine.programRuns(planted), [['control']]);
});

// ---- the caller going away ----------------------------------------------------

function host(body) {
  const script = `
    const machine = require(${JSON.stringify(require.resolve('./support/machine'))});
    machine.attach();
    const hello = require(${JSON.stringify(path.join(__dirname, '..'))});
    ${body}`;
  return spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 60000, env: { ...process.env, HELLO_ADDON_PATH: addonPath } });
}

test('process.exit() with a call pending keeps its exit code', () => {
  const release = `${machine.programsFolder()}\\${tag}-exit-release`;
  const held = program([{ waitFor: release }]);
  const run = host(`
    hello.runInstaller(${JSON.stringify(held)}, { type: 'nsis' }).then(() => console.log('delivered'));
    setTimeout(() => process.exit(7), 500);`);
  fs.writeFileSync(isWindows ? release : machine.hostPath(release), '');
  assert.equal(run.error, undefined);
  assert.equal(run.signal, null, run.stderr);
  assert.equal(run.status, 7, run.stderr);
  assert.doesNotMatch(run.stdout, /delivered/);
});

test('a worker that ends with a call pending gets no callback, and the next call runs after its installer', () => {
  const release = `${machine.programsFolder()}\\${tag}-worker-release`;
  const app = newEntry();
  const held = program([{ waitFor: release }, { setKeys: { [app.path]: { DisplayName: app.name } } }]);
  const next = newEntry();
  const after = program([{ setKeys: { [next.path]: { DisplayName: next.name } } }]);
  const run = host(`
    const fs = require('node:fs');
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(\`
      const { parentPort, workerData } = require('node:worker_threads');
      const machine = require(workerData.machine);
      machine.attach();
      const hello = require(workerData.hello);
      hello.runInstaller(workerData.held, { type: 'nsis' }).then(() => parentPort.postMessage('delivered'));
      parentPort.postMessage('queued');
    \`, { eval: true, workerData: ${JSON.stringify({ machine: require.resolve('./support/machine'), hello: path.join(__dirname, '..'), held })} });
    worker.on('message', async (m) => {
      console.log('worker ' + m);
      if (m !== 'queued') return;
      await new Promise((r) => setTimeout(r, 300));
      await worker.terminate();
      const pending = hello.runInstaller(${JSON.stringify(after)}, { type: 'nsis' });
      setTimeout(() => fs.writeFileSync(${JSON.stringify(isWindows ? release : machine.hostPath(release))}, ''), 500);
      const outcome = await pending;
      console.log('RESULT ' + JSON.stringify({ status: outcome.status, added: outcome.changes.added.map((e) => e.id) }));
    });`);
  assert.equal(run.signal, null, run.stderr);
  assert.equal(run.status, 0, run.stderr);
  assert.doesNotMatch(run.stdout, /worker delivered/);
  const result = JSON.parse(/RESULT (.*)/.exec(run.stdout)[1]);
  // It started only once the abandoned call's installer had ended.
  assert.deepEqual(result, { status: 'installed', added: [next.id] });
  assert.equal(machine.readString(app.path, 'DisplayName'), app.name);
});
