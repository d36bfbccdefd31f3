'use strict';
// listApps: the Uninstall subkeys as Programs and Features lists them, one
// fixture row a rule, on the stand-in and (through reg.exe) on Windows.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const machine = require('./support/machine');

machine.create();
const hello = require('..');
const { reg, uninstallKey } = machine;

const tag = `zzHelloList${process.pid.toString(36)}x${Date.now().toString(36)}`;
const sub = (label) => `${tag}-${label}`;
const app = (label) => `${tag} ${label}`;
test.after(() => machine.removeAddedKeys());

// Expanded by the module from the process's own environment.
process.env.HELLO_LIST_FIXTURE = 'C:\\Fixture Root';

const LOCATIONS = { user: 'HKCU', machine: 'HKLM', machine32: 'HKLM32' };
const GUID = '{0C6F3E1A-92B4-4D7E-A1C2-3B4D5E6F7A8B}';
const LONG_COMMAND = `"C:\\Program Files\\${'Long'.repeat(60)}\\uninst.exe" /S`;
const SHOWN = { UninstallString: 'C:\\x\\uninst.exe' };

// The entry of a row: every field at its empty value but those given.
function entry(location, label, fields) {
  const keyName = label.startsWith('{') ? label : sub(label);
  return {
    id: `${LOCATIONS[location]}\\${keyName}`,
    location: LOCATIONS[location],
    keyName,
    scope: location === 'user' ? 'user' : 'machine',
    name: '',
    version: '',
    publisher: '',
    installLocation: '',
    installDate: '',
    icon: '',
    uninstallString: '',
    quietUninstallString: '',
    modifyPath: '',
    helpLink: '',
    urlInfoAbout: '',
    estimatedSizeKiB: null,
    windowsInstaller: false,
    productCode: '',
    systemComponent: false,
    noRemove: false,
    noModify: false,
    parentKeyName: '',
    releaseType: '',
    hidden: false,
    ...fields,
  };
}

// [what the row shows, location, subkey label, values, the entry's fields
// (null: not listed)].
const ROWS = [
  ['every field', 'machine', 'full', {
    DisplayName: app('Full'), DisplayVersion: '2.5.1', Publisher: 'Hello Tests Ltd', InstallLocation: 'C:\\Apps\\Full\\',
    InstallDate: '20240131', DisplayIcon: 'C:\\Apps\\Full\\full.exe,0', UninstallString: '"C:\\Apps\\Full\\unins.exe"',
    QuietUninstallString: '"C:\\Apps\\Full\\unins.exe" /S', ModifyPath: 'C:\\Apps\\Full\\modify.exe',
    HelpLink: 'https://example.invalid/help', URLInfoAbout: 'https://example.invalid/', EstimatedSize: reg.dword(123456),
    NoRemove: reg.dword(1), NoModify: reg.dword(1), SystemComponent: reg.dword(0),
  }, {
    name: app('Full'), version: '2.5.1', publisher: 'Hello Tests Ltd', installLocation: 'C:\\Apps\\Full\\',
    installDate: '20240131', icon: 'C:\\Apps\\Full\\full.exe,0', uninstallString: '"C:\\Apps\\Full\\unins.exe"',
    quietUninstallString: '"C:\\Apps\\Full\\unins.exe" /S', modifyPath: 'C:\\Apps\\Full\\modify.exe',
    helpLink: 'https://example.invalid/help', urlInfoAbout: 'https://example.invalid/', estimatedSizeKiB: 123456,
    noRemove: true, noModify: true,
  }],
  ['a name with blanks around it is trimmed', 'user', 'blanks', { DisplayName: ` ${app('Blanks')}\t`, ...SHOWN },
    { name: app('Blanks'), uninstallString: SHOWN.UninstallString }],
  ['no DisplayName: not listed', 'machine', 'nameless', { DisplayVersion: '1', ...SHOWN }, null],
  ['a blank DisplayName: not listed', 'machine', 'blank', { DisplayName: ' \t ', ...SHOWN }, null],
  ['a DisplayName that is not text: not listed', 'machine', 'dword-name', { DisplayName: reg.dword(0x005a007a), ...SHOWN }, null],
  ['SystemComponent 1 hides', 'machine', 'component', { DisplayName: app('Component'), SystemComponent: reg.dword(1), ...SHOWN },
    { name: app('Component'), systemComponent: true, hidden: true, uninstallString: SHOWN.UninstallString }],
  ['a ParentKeyName hides', 'machine', 'child', { DisplayName: app('Child'), ParentKeyName: sub('full'), ...SHOWN },
    { name: app('Child'), parentKeyName: sub('full'), hidden: true, uninstallString: SHOWN.UninstallString }],
  ['ReleaseType "Security Update" hides', 'machine', 'security', { DisplayName: app('Security'), ReleaseType: 'Security Update', ...SHOWN },
    { name: app('Security'), releaseType: 'Security Update', hidden: true, uninstallString: SHOWN.UninstallString }],
  ['ReleaseType "Hotfix" hides', 'machine32', 'hotfix', { DisplayName: app('Hotfix'), ReleaseType: 'Hotfix', ...SHOWN },
    { name: app('Hotfix'), releaseType: 'Hotfix', hidden: true, uninstallString: SHOWN.UninstallString }],
  ['ReleaseType "Service Pack" hides', 'machine', 'sp', { DisplayName: app('SP'), ReleaseType: 'Service Pack', ...SHOWN },
    { name: app('SP'), releaseType: 'Service Pack', hidden: true, uninstallString: SHOWN.UninstallString }],
  ['another ReleaseType does not hide', 'machine', 'feature', { DisplayName: app('Feature'), ReleaseType: 'Feature Pack', ...SHOWN },
    { name: app('Feature'), releaseType: 'Feature Pack', uninstallString: SHOWN.UninstallString }],
  ['no UninstallString hides', 'user', 'no-uninstall', { DisplayName: app('No Uninstall'), DisplayVersion: '1' },
    { name: app('No Uninstall'), version: '1', hidden: true }],
  ['version from VersionMajor.VersionMinor', 'machine', 'major-minor',
    { DisplayName: app('MajorMinor'), VersionMajor: reg.dword(4), VersionMinor: reg.dword(2), Version: reg.dword(0x01020003), ...SHOWN },
    { name: app('MajorMinor'), version: '4.2', uninstallString: SHOWN.UninstallString }],
  ['version from Version as a.b.c', 'machine', 'packed', { DisplayName: app('Packed'), Version: reg.dword(0x0a0b000c), ...SHOWN },
    { name: app('Packed'), version: '10.11.12', uninstallString: SHOWN.UninstallString }],
  ['DisplayVersion comes before the numbers', 'machine', 'display-first',
    { DisplayName: app('DisplayFirst'), DisplayVersion: '7.0-beta', VersionMajor: reg.dword(6), Version: reg.dword(0x05000000), ...SHOWN },
    { name: app('DisplayFirst'), version: '7.0-beta', uninstallString: SHOWN.UninstallString }],
  ['EstimatedSize as text holding a number', 'machine', 'size-text', { DisplayName: app('SizeText'), EstimatedSize: ' 2048 ', ...SHOWN },
    { name: app('SizeText'), estimatedSizeKiB: 2048, uninstallString: SHOWN.UninstallString }],
  ['EstimatedSize as text that is no number', 'machine', 'size-words', { DisplayName: app('SizeWords'), EstimatedSize: '12 MB', ...SHOWN },
    { name: app('SizeWords'), uninstallString: SHOWN.UninstallString }],
  ['an expanded REG_EXPAND_SZ icon', 'user', 'expand',
    { DisplayName: app('Expand'), DisplayIcon: reg.expand('%HELLO_LIST_FIXTURE%\\app.exe,1'), InstallLocation: reg.expand('%HELLO_LIST_UNSET_X%\\x'), ...SHOWN },
    { name: app('Expand'), icon: 'C:\\Fixture Root\\app.exe,1', installLocation: '%HELLO_LIST_UNSET_X%\\x', uninstallString: SHOWN.UninstallString }],
  ['an MSI entry: the product code is its key name', 'machine', GUID,
    { DisplayName: app('Msi'), WindowsInstaller: reg.dword(1), UninstallString: `MsiExec.exe /X${GUID}` },
    { name: app('Msi'), windowsInstaller: true, productCode: GUID, uninstallString: `MsiExec.exe /X${GUID}` }],
  ['an MSI entry whose key name is no GUID has no product code', 'machine', 'msi-named',
    { DisplayName: app('MsiNamed'), WindowsInstaller: reg.dword(1), ...SHOWN },
    { name: app('MsiNamed'), windowsInstaller: true, uninstallString: SHOWN.UninstallString }],
  ['WindowsInstaller other than 1 is no MSI entry', 'machine32', 'msi-two',
    { DisplayName: app('MsiTwo'), WindowsInstaller: reg.dword(2), ...SHOWN },
    { name: app('MsiTwo'), uninstallString: SHOWN.UninstallString }],
  ['the same name in three locations: three ids', 'machine', 'same', { DisplayName: app('Same'), DisplayVersion: '64', ...SHOWN },
    { name: app('Same'), version: '64', uninstallString: SHOWN.UninstallString }],
  ['the same name in three locations: three ids', 'machine32', 'same', { DisplayName: app('Same'), DisplayVersion: '32', ...SHOWN },
    { name: app('Same'), version: '32', uninstallString: SHOWN.UninstallString }],
  ['the same name in three locations: three ids', 'user', 'same', { DisplayName: app('Same'), DisplayVersion: 'user', ...SHOWN },
    { name: app('Same'), version: 'user', uninstallString: SHOWN.UninstallString }],
  ['wrong value types give the empty value', 'machine', 'wrong-types', {
    DisplayName: app('WrongTypes'), DisplayVersion: reg.raw(3, [0x31, 0x00, 0x2e, 0x00, 0x30, 0x00]), Publisher: reg.dword(0x00410042),
    InstallLocation: reg.multi(['C:\\one', 'C:\\two']), EstimatedSize: reg.raw(3, [1, 2, 3, 4]), SystemComponent: '1',
    NoRemove: reg.raw(3, [1, 0, 0, 0]), WindowsInstaller: '1', VersionMajor: '3', ...SHOWN,
  }, { name: app('WrongTypes'), uninstallString: SHOWN.UninstallString }],
  ['text longer than 200 units comes out whole', 'machine', 'long', { DisplayName: app('Long'), UninstallString: LONG_COMMAND },
    { name: app('Long'), uninstallString: LONG_COMMAND }],
];

const keys = {};
for (const [, location, label, values] of ROWS) {
  keys[uninstallKey(location, label.startsWith('{') ? label : sub(label))] = values;
}
machine.setKeys(keys);

const ours = (list) => list.filter((e) => e.keyName.startsWith(tag) || e.keyName === GUID);

test('each fixture row gives its entry, and only rows with a name are listed', () => {
  const listed = new Map(ours(hello.listApps({ hidden: true })).map((e) => [e.id, e]));
  for (const [what, location, label, , fields] of ROWS) {
    const expected = fields && entry(location, label, fields);
    const id = `${LOCATIONS[location]}\\${label.startsWith('{') ? label : sub(label)}`;
    assert.deepEqual(listed.get(id), expected || undefined, what);
  }
  assert.equal(listed.size, ROWS.filter((row) => row[4] !== null).length);
});

test('without { hidden: true } the hidden entries are left out; the order is that of getAllAppList', () => {
  const all = ours(hello.listApps({ hidden: true }));
  assert.deepEqual(ours(hello.listApps()), all.filter((e) => !e.hidden));
  assert.deepEqual(ours(hello.listApps({})), ours(hello.listApps({ hidden: false })));
  // The three of one name: the user's, then all users' 64-bit, then 32-bit.
  assert.deepEqual(all.filter((e) => e.name === app('Same')).map((e) => e.id),
    ['HKCU', 'HKLM', 'HKLM32'].map((l) => `${l}\\${sub('same')}`));
});

test('listApps({ hidden: true }) names the keys getAllAppList names, in its order', () => {
  // The row whose DisplayName is a DWORD has no name for either.
  const names = hello.getAllAppList().map((e) => e.DisplayName);
  assert.deepEqual(hello.listApps({ hidden: true }).map((e) => e.name), names);
});

test('its records reach initLogger\'s destination as the synchronous calls\' do, and the promise form\'s as another thread\'s', async () => {
  const records = [];
  hello.initLogger((file, level, text) => records.push({ file, level, text }));
  const ofListing = (prefix) => records.filter((r) => r.file === 'AppEntries' && r.text.startsWith(`${prefix} ListAppEntries:`));
  hello.listApps();
  await new Promise((resolve) => setImmediate(resolve));
  assert.ok(ofListing('main').length >= 3, JSON.stringify(records.slice(0, 5)));
  const before = records.length;
  await hello.promises.listApps();
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.ok(ofListing('thread').length >= 3 && records.length > before, JSON.stringify(records.slice(before, before + 5)));
});

test('the promise form gives what the synchronous one gives, and rejects bad options as it throws', async () => {
  assert.deepEqual(await hello.promises.listApps(), hello.listApps());
  assert.deepEqual(await hello.promises.listApps({ hidden: true }), hello.listApps({ hidden: true }));
  assert.equal(require('../promises').listApps, hello.promises.listApps);
  for (const bad of [1, 'all', { hidden: 1 }, { hidden: 'true' }]) {
    assert.throws(() => hello.listApps(bad), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
    await assert.rejects(hello.promises.listApps(bad), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
  }
});
