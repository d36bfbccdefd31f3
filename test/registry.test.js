'use strict';
// The registry inventory: Uninstall keys read into records, lookups by name and
// hint, the lists, and the machine identity.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const machine = require('./support/machine');
const { isWindows, load, logCollector } = require('./support/addon');

machine.create();
const addon = load();
const log = logCollector();
addon.initLogger(log.callback);
const { reg, uninstallKey, uninstallLocations } = machine;

// Names no real application has, new for each process: the Wine prefix is
// shared by test files running in parallel and keeps what they leave.
const tag = `zzHello${process.pid.toString(36)}x${Date.now().toString(36)}`;
const app = (label) => `${tag} ${label}`;
const sub = (label) => `${tag}-${label}`;
const hintTo = (location, label) => uninstallKey(location, sub(label));
const LOCATION_LOG = {
  user: 'HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\',
  machine: 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\',
  machine32: 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\',
};

function recordsOf(fn) {
  log.clear();
  const result = fn();
  return { result, records: log.records.slice() };
}
const texts = (records) => records.map((r) => r.text.replace(/^main \w+:\d+ /, ''));

test('with no Uninstall keys the lists are empty and each location logs that it cannot be opened', {
  skip: isWindows ? 'the real registry holds Uninstall keys these tests do not own' : false,
}, () => {
  const { result, records } = recordsOf(() => addon.getAllAppList());
  assert.deepEqual(result, []);
  const errors = records.filter((r) => r.level === 5);
  assert.deepEqual(texts(errors), Object.values(LOCATION_LOG).map((p) => `Open Key failed! keyPathPara=${p}`));
  assert.ok(errors.every((r) => r.file === 'RegistrySyncWorker' && r.text.startsWith('main RegFindAllApps:')));
  assert.deepEqual(addon.getMultiAppInfo({}), {});
  assert.equal(addon.getAppVersion(app('Full'), ''), '');
});

const LONG = {
  name: app(`Long ${'n'.repeat(250)}`),
  version: 'v'.repeat(250),
  icon: `C:\\${'i'.repeat(300)}.exe`,
  uninstall: `C:\\unins.exe ${'u'.repeat(2000)}`,
};
const LONG_SUBKEY = sub('k').padEnd(255, 'k');
const NUL_NAME = `${app('Nul')}\u0000tail`;
const INTL_NAME = app('Ünïcødé 测试 🎉');
// What the REG_EXPAND_SZ values of the fixture name; the module reads its own
// process's environment.
const TYPES_DIR = 'C:\\Hello Types';
process.env.HELLO_TYPES_DIR = TYPES_DIR;
process.env.HELLO_TYPES_WORD = 'Expanded';
const utf16 = (text) => Buffer.from(`${text}\0`, 'utf16le');

// Subkeys by location; each location enumerates them sorted by subkey name
// (case-insensitively), which is not the order they are written in.
const FIXTURE = {
  user: {
    'dup-b': { DisplayName: app('Dup'), DisplayVersion: 'b' },
    'dup-a': { DisplayName: app('Dup'), DisplayVersion: 'a' },
    full: {
      DisplayName: app('Full'), DisplayVersion: '1.2.3', DisplayIcon: 'C:\\Hello\\full.exe,0',
      UninstallString: '"C:\\Hello\\unins.exe" /S',
    },
    sparse: { DisplayName: app('Sparse'), DisplayVersion: '' },
    nameless: { DisplayVersion: '7' },
    emptyname: { DisplayName: '', DisplayVersion: '8' },
    blankname: { DisplayName: ' \t ', DisplayVersion: '9' },
    order: { DisplayName: app('Order'), DisplayVersion: 'user' },
    hinted: { DisplayName: app('Hinted'), DisplayVersion: 'user' },
    intl: { DisplayName: INTL_NAME, DisplayVersion: 'ü1' },
    nul: { DisplayName: reg.raw(1, Buffer.from(`${NUL_NAME}\0`, 'utf16le')), DisplayVersion: 'n1' },
    types: {
      DisplayName: app('Types'),
      DisplayVersion: reg.dword(0x00320031), // the units '1', '2'
      DisplayIcon: reg.expand('%HELLO_TYPES_DIR%\\types.exe'),
      UninstallString: reg.multi(['first.exe', 'second.exe']),
    },
    zero: { DisplayName: app('Zero'), DisplayVersion: reg.dword(0) },
    binname: { DisplayName: reg.raw(3, utf16(app('Binary'))), DisplayVersion: 'bin' },
    expname: { DisplayName: reg.expand(`${tag} %HELLO_TYPES_WORD%`), DisplayVersion: reg.expand('%HELLO_NO_SUCH_VAR%') },
    binicon: {
      DisplayName: app('BinIcon'), DisplayVersion: reg.raw(11, Buffer.from('31003200330034000000', 'hex')),
      DisplayIcon: reg.raw(3, utf16('C:\\Hello\\bin.exe')), UninstallString: reg.raw(0, utf16('C:\\Hello\\unins.exe')),
    },
  },
  machine: {
    order: { DisplayName: app('Order'), DisplayVersion: 'machine' },
    order2: { DisplayName: app('Order2'), DisplayVersion: 'machine' },
    trim: {
      DisplayName: ` ${app('Trim')}\t`, DisplayVersion: '\t2.0 ', DisplayIcon: ' a  b ',
      UninstallString: '\u00a0u\u00a0',
    },
    'hinted-lm': { DisplayName: app('Hinted'), DisplayVersion: 'machine' },
    long: {
      DisplayName: LONG.name, DisplayVersion: LONG.version, DisplayIcon: LONG.icon,
      UninstallString: LONG.uninstall,
    },
    // 400 bytes, no terminator.
    exact: { DisplayName: app('Exact'), DisplayVersion: reg.raw(1, Buffer.from('w'.repeat(200), 'utf16le')) },
    [LONG_SUBKEY.slice(sub('').length)]: { DisplayName: app('Longkey') },
  },
  machine32: {
    order: { DisplayName: app('Order'), DisplayVersion: '32' },
    order2: { DisplayName: app('Order2'), DisplayVersion: '32' },
    'hinted-32': { DisplayName: app('Hinted'), DisplayVersion: '32' },
  },
};

const item = (name, version = '', icon = '', uninstall = '') => ({
  Result: 'Success', DisplayName: name, DisplayVersion: version, AppExecutePath: icon, AppUninstallPath: uninstall,
});
const FAIL = { Result: 'Fail' };

describe('with Uninstall keys in all three locations', () => {
  before(() => {
    const keys = {};
    for (const [location, subkeys] of Object.entries(FIXTURE)) {
      for (const [label, values] of Object.entries(subkeys)) keys[hintTo(location, label)] = values;
    }
    machine.setKeys(keys);
  });
  after(() => machine.removeAddedKeys());

  test('a found application carries its facts; missing and empty values read as empty strings', () => {
    const { result, records } = recordsOf(() => addon.getMultiAppInfo({ [app('Full')]: '', [app('Sparse')]: '' }));
    assert.deepEqual(result, {
      [app('Full')]: item(app('Full'), '1.2.3', 'C:\\Hello\\full.exe,0', '"C:\\Hello\\unins.exe" /S'),
      [app('Sparse')]: item(app('Sparse')),
    });
    assert.deepEqual(Object.keys(result[app('Full')]),
      ['Result', 'DisplayName', 'DisplayVersion', 'AppExecutePath', 'AppUninstallPath']);
    // Only the present empty value is logged, after the conversion's own record.
    const empty = records.findIndex((r) => r.text.endsWith('some app has an empty DisplayVersion'));
    assert.ok(empty > 0);
    assert.match(records[empty - 1].text, /^main LPCWSTRToString:\d+ illegal malloc length! size: 0$/);
    assert.equal(records.filter((r) => /empty (DisplayIcon|UninstallString)/.test(r.text)).length, 0);
    assert.ok(texts(records).includes(
      `application found, keyPathPara=${LOCATION_LOG.user}, applicationName=${app('Full')}`));
    assert.equal(addon.getAppVersion(app('Full'), ''), '1.2.3');
    assert.equal(addon.getAppVersion(app('Sparse'), ''), '');
  });

  test('getAllAppList: current user, then 64-bit, then 32-bit, each in enumeration order, duplicates kept', () => {
    const { result, records } = recordsOf(() => addon.getAllAppList());
    const ours = result.filter((e) => e.DisplayName.startsWith(tag));
    const entry = (name, version = '') => ({ DisplayName: name, DisplayVersion: version });
    assert.deepEqual(ours, [
      // A name that is no text leaves its subkey out, as a missing one does.
      entry(app('BinIcon')), entry(app('Dup'), 'a'), entry(app('Dup'), 'b'),
      entry(app('Expanded'), '%HELLO_NO_SUCH_VAR%'), entry(app('Full'), '1.2.3'), entry(app('Hinted'), 'user'),
      entry(INTL_NAME, 'ü1'), entry(app('Nul'), 'n1'), entry(app('Order'), 'user'), entry(app('Sparse')),
      entry(app('Types')), entry(app('Zero')),
      entry(app('Exact'), 'w'.repeat(200)), entry(app('Hinted'), 'machine'), entry(app('Longkey')),
      entry(LONG.name, LONG.version), entry(app('Order'), 'machine'), entry(app('Order2'), 'machine'),
      entry(app('Trim'), '2.0'),
      entry(app('Hinted'), '32'), entry(app('Order'), '32'), entry(app('Order2'), '32'),
    ]);
    if (!isWindows) assert.deepEqual(result, ours);
    assert.deepEqual(Object.keys(result[0]), ['DisplayName', 'DisplayVersion']);
    const counts = texts(records).filter((t) => t.includes('find app number'));
    assert.deepEqual(counts.map((t) => t.replace(/, find app number: \d+$/, '')),
      Object.values(LOCATION_LOG).map((p) => `keyPathPara=${p}`));
    assert.ok(texts(records).includes(`total app number found: ${result.length}`));
    // Entries left out for an empty name still log it.
    assert.ok(texts(records).includes('some app has an empty DisplayName'));
  });

  test('display names are trimmed of spaces and tabs only and compared byte for byte', () => {
    const query = {
      [app('Trim')]: '', [` ${app('Trim')}`]: '', [`${app('Trim')}\t`]: '', [app('full')]: '', [app('FULL')]: '',
    };
    const expected = {
      [app('Trim')]: item(app('Trim'), '2.0', 'a  b', '\u00a0u\u00a0'),
      [` ${app('Trim')}`]: FAIL, [`${app('Trim')}\t`]: FAIL, [app('full')]: FAIL, [app('FULL')]: FAIL,
    };
    assert.deepEqual(addon.getMultiAppInfo(query), expected);
    for (const name of Object.keys(query)) assert.deepEqual(addon.getMultiAppInfo({ [name]: '' }), { [name]: expected[name] });
  });

  test('a hint is tried first in any of its forms, and a stale one falls back to the scan', () => {
    const lm = hintTo('machine', 'hinted-lm');
    const lm32 = hintTo('machine32', 'hinted-32');
    const pathOf = (hint) => hint.slice(hint.indexOf('\\') + 1);
    const found = (hint) => `application found, applicationName=${app('Hinted')}, regPath=${hint}`;
    const notFound = (hint) => `application not found, applicationName=${app('Hinted')}, regPath=${hint}`;
    const scanned = `application found, keyPathPara=${LOCATION_LOG.user}, applicationName=${app('Hinted')}`;
    const cases = [
      { hint: lm32, version: '32', logs: [`hKeyRoot=HKEY_LOCAL_MACHINE pathStr=${pathOf(lm32)}`, found(lm32)] },
      { hint: lm32.replace(/\\/g, '\\\\'), version: '32', logs: [`hKeyRoot=HKEY_LOCAL_MACHINE pathStr=${pathOf(lm32)}`, found(lm32)] },
      { hint: hintTo('user', 'hinted'), version: 'user', logs: [found(hintTo('user', 'hinted'))] },
      // Any other first component, the root's name in lower case included, means HKEY_LOCAL_MACHINE.
      { hint: `HKLM\\${pathOf(lm)}`, version: 'machine', logs: [`hKeyRoot=HKLM pathStr=${pathOf(lm)}`, found(`HKLM\\${pathOf(lm)}`)] },
      { hint: `hkey_current_user\\${pathOf(lm)}`, version: 'machine', logs: [found(`hkey_current_user\\${pathOf(lm)}`)] },
      // Without a backslash the whole text is the path below HKEY_LOCAL_MACHINE.
      { hint: 'SOFTWARE', version: 'user', logs: ['hKeyRoot=SOFTWARE pathStr=SOFTWARE', notFound('SOFTWARE'), scanned] },
      { hint: hintTo('machine', 'gone'), version: 'user', logs: [`Open Key failed! keyPathPara=${hintTo('machine', 'gone')}`, scanned] },
      { hint: hintTo('machine', 'order'), version: 'user', logs: [notFound(hintTo('machine', 'order')), scanned] },
      // Only a root: its own handle is tested (and not closed), then the scan.
      { hint: 'HKEY_CURRENT_USER\\', version: 'user', logs: [notFound('HKEY_CURRENT_USER\\'), scanned] },
      { hint: '', version: 'user', logs: [scanned] },
    ];
    for (const { hint, version, logs } of cases) {
      const { result, records } = recordsOf(() => addon.getAppVersion(app('Hinted'), hint));
      assert.equal(result, version, hint);
      for (const text of logs) assert.equal(texts(records).filter((t) => t === text).length, 1, `${hint}: ${text}`);
      assert.equal(texts(records).some((t) => t.startsWith('hKeyRoot=')), hint !== '', hint);
      const failed = records.find((r) => r.text.includes('Open Key failed!'));
      if (failed) assert.equal(failed.level, 5);
    }
  });

  test('the current user comes before all users, the 64-bit path before the 32-bit one, the first subkey before later ones', () => {
    assert.deepEqual(addon.getMultiAppInfo({ [app('Order')]: '', [app('Order2')]: '', [app('Dup')]: '' }), {
      [app('Order')]: item(app('Order'), 'user'),
      [app('Order2')]: item(app('Order2'), 'machine'),
      [app('Dup')]: item(app('Dup'), 'a'),
    });
    assert.equal(addon.getAppVersion(app('Order2'), ''), 'machine');
  });

  test('values and subkey names of any length Windows allows are read whole', () => {
    const names = { [LONG.name]: '', [app('Exact')]: '', [app('Longkey')]: '' };
    assert.deepEqual(addon.getMultiAppInfo(names), {
      [LONG.name]: item(LONG.name, LONG.version, LONG.icon, LONG.uninstall),
      [app('Exact')]: item(app('Exact'), 'w'.repeat(200)),
      [app('Longkey')]: item(app('Longkey')),
    });
    const longHint = uninstallKey('machine', LONG_SUBKEY);
    const { result, records } = recordsOf(() => addon.getAppVersion(app('Longkey'), longHint));
    assert.equal(result, '');
    assert.ok(texts(records).includes(`application found, applicationName=${app('Longkey')}, regPath=${longHint}`));
  });

  test('value types: REG_SZ and REG_EXPAND_SZ are text, the latter expanded; any other type reads as missing', () => {
    const query = {
      [app('Types')]: '', [app('Zero')]: '', [app('Binary')]: '', [app('Expanded')]: '', [app('BinIcon')]: '',
    };
    const { result, records } = recordsOf(() => addon.getMultiAppInfo(query));
    assert.deepEqual(result, {
      // REG_DWORD, REG_MULTI_SZ, REG_BINARY, REG_QWORD and REG_NONE are left
      // out as missing values are; a variable that is not set stays as written.
      [app('Types')]: item(app('Types'), '', `${TYPES_DIR}\\types.exe`),
      [app('Zero')]: item(app('Zero')),
      [app('Binary')]: FAIL,
      [app('Expanded')]: item(app('Expanded'), '%HELLO_NO_SUCH_VAR%'),
      [app('BinIcon')]: item(app('BinIcon')),
    });
    // Missing, not empty: the number 0 no longer reads as an empty value.
    assert.deepEqual(texts(records).filter((t) => /some app has an empty (?!DisplayName)/.test(t)), []);
    assert.equal(addon.getAppVersion(app('Types'), ''), '');
    assert.equal(addon.getAppVersion(app('Expanded'), hintTo('user', 'expname')), '%HELLO_NO_SUCH_VAR%');
  });

  test('names outside ASCII and names holding U+0000 come back as they were asked', () => {
    const query = { [INTL_NAME]: '', [NUL_NAME]: '', [app('Nul')]: '' };
    const result = addon.getMultiAppInfo(query);
    assert.deepEqual(Object.keys(result), Object.keys(query));
    // The stored name ends at its first NUL; an asked name is compared whole.
    assert.deepEqual(result, {
      [INTL_NAME]: item(INTL_NAME, 'ü1'), [NUL_NAME]: FAIL, [app('Nul')]: item(app('Nul'), 'n1'),
    });
    assert.equal(addon.getAppVersion(INTL_NAME, ''), 'ü1');
    assert.equal(addon.getAppVersion(NUL_NAME, ''), '');
  });

  test('getMultiAppInfo answers many names with the results and records of one lookup each', () => {
    const query = {
      [app('Full')]: '', [app('Missing')]: hintTo('machine', 'gone'), [app('Dup')]: '', [app('Order2')]: '',
      [app('Hinted')]: hintTo('machine32', 'hinted-32'), [app('Trim')]: hintTo('machine', 'order'), '': '',
    };
    const strip = (records) => records.filter((r) => !r.text.includes('total app number:'));
    const many = recordsOf(() => addon.getMultiAppInfo(query));
    const single = Object.entries(query).map(([name, hint]) => recordsOf(() => addon.getMultiAppInfo({ [name]: hint })));
    assert.deepEqual(many.result, Object.assign({}, ...single.map((s) => s.result)));
    assert.deepEqual(strip(many.records), single.flatMap((s) => strip(s.records)));
    assert.deepEqual(many.result[app('Missing')], FAIL);
    // The empty name matches the first subkey without a name.
    assert.deepEqual([many.result[''].Result, many.result[''].DisplayName], ['Success', '']);
  });

  test('getMultiAppInfo takes inherited names too, throws on a hint that is not a string, and answers {} with {}', () => {
    const query = Object.create({ [app('Full')]: '' });
    query[app('Missing')] = '';
    assert.deepEqual(addon.getMultiAppInfo(query), { [app('Missing')]: FAIL, [app('Full')]: item(app('Full'), '1.2.3', 'C:\\Hello\\full.exe,0', '"C:\\Hello\\unins.exe" /S') });
    // Names are answered in order; the first hint that is not a string ends
    // the call with nothing returned.
    for (const bad of [5, null, undefined, { toString: () => '' }]) {
      const { records } = recordsOf(() => assert.throws(
        () => addon.getMultiAppInfo({ [app('Full')]: '', [app('Missing')]: bad, [app('Dup')]: '' }), TypeError));
      const asked = records.filter((r) => r.text.includes(' RegInquryInstallInfo:'));
      assert.deepEqual(texts(asked), [`applicationName=${app('Full')}, regPath=`], String(bad));
    }
    const { result, records } = recordsOf(() => addon.getMultiAppInfo({}));
    assert.deepEqual(result, {});
    assert.deepEqual(texts(records), ['total app number: 0']);
  });
});

test('arguments are read as the exports say', () => {
  for (const args of [[], ['only a name'], [5, ''], ['name', 5]]) {
    assert.throws(() => addon.getAppVersion(...args), TypeError, JSON.stringify(args));
  }
  // Object coercion of undefined or null: the host's own exception.
  for (const bad of [undefined, null]) {
    assert.throws(() => addon.getMultiAppInfo(bad), (e) => e instanceof TypeError && /object/i.test(e.message));
  }
  assert.throws(() => addon.getMultiAppInfo(), TypeError);
});

describe('machine identity', () => {
  const { MACHINE_ID_KEY, PRODUCT_NAME_KEY } = machine;

  test('as the stand-in holds it: read as stored, trimmed, empty when missing', {
    skip: isWindows ? 'the real machine\'s identity is not overwritten (the next test reads it)' : false,
  }, () => {
    const cases = [
      { read: addon.getDeviceId, set: machine.setMachineId, key: MACHINE_ID_KEY, op: 'GetDeviceId',
        stored: '{4c4c4544-0042-AbC-8057-b7c04f4e3732}', expected: '{4c4c4544-0042-AbC-8057-b7c04f4e3732}' },
      { read: addon.getProductName, set: machine.setProductName, key: PRODUCT_NAME_KEY, op: 'GetProductName',
        stored: ' \tHello Box 9000  ', expected: 'Hello Box 9000' },
    ];
    for (const { read, set, key, op, stored, expected } of cases) {
      set(stored);
      assert.equal(read(), expected, op);
      assert.equal(read(), expected, op);
      set(null);
      const missingValue = recordsOf(() => read());
      assert.equal(missingValue.result, '');
      assert.deepEqual(texts(missingValue.records), [`enter ${op}`]);
      machine.deleteKeys([key]);
      const missingKey = recordsOf(() => read());
      assert.equal(missingKey.result, '');
      assert.deepEqual(missingKey.records.map((r) => [r.level, r.text.replace(/:\d+ /, ' ')]),
        [[3, `main ${op} enter ${op}`], [5, `main ${op} Open Key failed!`]]);
      set(stored);
    }
  });

  test('as the registry holds it, trimmed of spaces and tabs', () => {
    const trim = (text) => (text ?? '').replace(/^[ \t]+|[ \t]+$/g, '');
    assert.equal(addon.getDeviceId(), trim(machine.readString(MACHINE_ID_KEY, 'MachineGuid')));
    assert.equal(addon.getProductName(), trim(machine.readString(PRODUCT_NAME_KEY, 'SystemProductName')));
    assert.equal(addon.getDeviceId(), addon.getDeviceId());
  });
});
