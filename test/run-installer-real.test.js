'use strict';
// runInstaller and runUninstaller on real installers under Windows: NSIS
// installers and their self-copying uninstallers, Windows Installer packages
// through msiexec, and an NSIS bootstrapper that hands an MSI to msiexec and
// ends at once (test/support/installers). Each case's outcome and time are
// printed as the test's diagnostics.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const installers = require('./support/installers');
const { isWindows } = require('./support/addon');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-run-real-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
// Built here only under Windows, where they run (the host suite's
// installer-fixtures test builds the set once already).
const { set, skip } = isWindows ? installers.load(dir) : { skip: 'the real installers run under Windows' };
const hello = require('..');

const ID_PREFIX = { machine: 'HKLM', machine32: 'HKLM32', user: 'HKCU' };
const idOf = (fixture) => `${ID_PREFIX[fixture.entry.location]}\\${fixture.entry.key}`;

// Every case's line for the report.
function recorder(t) {
  const lines = [];
  t.after(() => {
    for (const line of lines) t.diagnostic(line);
  });
  return (what, outcome) => {
    lines.push(`${what}: ${outcome.status}, exit ${outcome.exitCode}, ${outcome.elapsedMs} ms${outcome.rebootRequired ? ', reboot required' : ''} (${outcome.message})`);
    return outcome;
  };
}

// Whatever a failed case left installed goes, so that the other test
// processes meet a clean machine.
async function removeLeftovers(fixtures) {
  for (const fixture of fixtures) {
    if (!fixture.entry) continue;
    try {
      await hello.runUninstaller(idOf(fixture), { removal: 10000, timeout: 60000 });
    } catch {
      // nothing to run: nothing was left
    }
  }
}

test('NSIS: installed, updated, unchanged, removed through the uninstaller\'s copy; the 64-bit view and a per-user install', { skip }, async (t) => {
  installers.takeRegistryTurn();
  const record = recorder(t);
  const { appV1, appV2, app64, userApp } = set;
  t.after(() => removeLeftovers([appV2, app64, userApp]));
  const expect = { name: appV1.entry.name };

  const v1 = record('app v1', await hello.runInstaller(appV1.file, { expect }));
  assert.equal(v1.status, 'installed', v1.message);
  assert.equal(v1.exitCode, 0);
  assert.equal(v1.installerType, 'nsis');
  assert.equal(v1.previous, null);
  assert.equal(v1.app.id, idOf(appV1));
  assert.equal(v1.app.version, '1.0.0');
  assert.equal(v1.app.publisher, 'Hello Fixtures');
  assert.equal(v1.app.quietUninstallString, `"${v1.app.installLocation}\\uninstall.exe" /S`);
  // The entry as listApps gives it.
  assert.deepEqual(hello.listApps().find((e) => e.id === v1.app.id), v1.app);
  assert.equal(v1.message, `installed "${appV1.entry.name}" 1.0.0`);

  const v2 = record('app v2 over v1', await hello.runInstaller(appV2.file, { expect }));
  assert.equal(v2.status, 'updated', v2.message);
  assert.equal(v2.previous.version, '1.0.0');
  assert.equal(v2.app.version, '2.0.0');
  assert.deepEqual(v2.changes.updated.map((e) => e.id), [idOf(appV2)]);

  const again = record('app v2 again', await hello.runInstaller(appV2.file, { expect }));
  assert.equal(again.status, 'unchanged', again.message);
  assert.equal(again.message, `"${appV2.entry.name}" 2.0.0 was installed again at the same version`);

  // The uninstaller copies itself to the temporary folder, starts the copy
  // and ends at once: the outcome waits for the copy and the entry's removal.
  const removed = record('app uninstall', await hello.runUninstaller(v2.app));
  assert.equal(removed.status, 'removed', removed.message);
  assert.equal(removed.exitCode, 0);
  assert.equal(removed.app.version, '2.0.0');
  assert.equal((await hello.runUninstaller(idOf(appV2))).status, 'notInstalled');

  const wide = record('app, 64-bit view', await hello.runInstaller(app64.file, { expect: { id: idOf(app64) } }));
  assert.equal(wide.status, 'installed', wide.message);
  assert.equal(wide.app.id, idOf(app64));
  const wideRemoved = record('app, 64-bit view, uninstall', await hello.runUninstaller(app64.entry.name));
  assert.equal(wideRemoved.status, 'removed', wideRemoved.message);

  const user = record('per-user app', await hello.runInstaller(userApp.file, { elevate: false, expect: { name: userApp.entry.name } }));
  assert.equal(user.status, 'installed', user.message);
  assert.equal(user.app.id, idOf(userApp));
  assert.equal(user.app.scope, 'user');
  const userRemoved = record('per-user app, uninstall', await hello.runUninstaller(user.app));
  assert.equal(userRemoved.status, 'removed', userRemoved.message);
});

test('NSIS exit codes: 3010 is installed with a reboot, an abort fails with its meaning, registering nothing fails', { skip }, async (t) => {
  installers.takeRegistryTurn();
  const record = recorder(t);
  const { reboot, abort, nothing } = set;
  t.after(() => removeLeftovers([reboot]));

  const restart = record('3010', await hello.runInstaller(reboot.file, { expect: { name: reboot.entry.name } }));
  assert.equal(restart.status, 'installed', restart.message);
  assert.equal(restart.exitCode, 3010);
  assert.equal(restart.rebootRequired, true);
  assert.equal(restart.message, `installed "${reboot.entry.name}" 1.0.0; a restart is needed to finish`);
  assert.equal(record('3010, uninstall', await hello.runUninstaller(restart.app)).status, 'removed');

  const aborted = record('abort', await hello.runInstaller(abort.file));
  assert.equal(aborted.status, 'failed');
  assert.equal(aborted.exitCode, 2);
  assert.equal(aborted.message, 'the installer failed: the installer aborted (exit code 2)');
  assert.equal(aborted.app, null);

  const none = record('registers nothing', await hello.runInstaller(nothing.file, { registration: 2000 }));
  assert.equal(none.status, 'failed');
  assert.equal(none.exitCode, 0);
  assert.equal(none.message, 'the installer ended without registering an application');
  assert.ok(none.elapsedMs >= 2000, `${none.elapsedMs} ms`);
});

test('Windows Installer: an MSI installed under its product code and removed with msiexec /x; a bootstrapper followed to its MSI\'s registration', { skip }, async (t) => {
  installers.takeRegistryTurn();
  const record = recorder(t);
  const { msi, bootstrapper } = set;
  t.after(() => removeLeftovers([msi, bootstrapper]));

  const installed = record('msi', await hello.runInstaller(msi.file, { expect: { productCode: msi.productCode } }));
  assert.equal(installed.status, 'installed', installed.message);
  assert.equal(installed.installerType, 'msi');
  assert.equal(installed.exitCode, 0);
  assert.equal(installed.app.id, idOf(msi));
  assert.equal(installed.app.productCode, msi.productCode);
  assert.equal(installed.app.windowsInstaller, true);
  assert.equal(installed.app.name, msi.entry.name);
  const removed = record('msi, uninstall', await hello.runUninstaller(installed.app));
  assert.equal(removed.status, 'removed', removed.message);
  assert.equal(removed.exitCode, 0);
  assert.equal((await hello.runUninstaller(idOf(msi))).status, 'notInstalled');

  // It starts msiexec on the MSI beside it and ends at once, before the
  // package is in.
  const booted = record('bootstrapper', await hello.runInstaller(bootstrapper.file, { expect: { productCode: bootstrapper.productCode } }));
  assert.equal(booted.status, 'installed', booted.message);
  assert.equal(booted.installerType, 'nsis');
  assert.equal(booted.exitCode, 0);
  assert.equal(booted.app.productCode, bootstrapper.productCode);
  assert.deepEqual(booted.changes.added.map((e) => e.id), [idOf(bootstrapper)]);
  const bootRemoved = record('bootstrapper\'s msi, uninstall', await hello.runUninstaller(booted.app.name));
  assert.equal(bootRemoved.status, 'removed', bootRemoved.message);
});
