'use strict';
// Registration, the export table and the argument conventions.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const machine = require('./support/machine');
const { isWindows, load } = require('./support/addon');
const { elfExports, peExports, peEagerImports } = require('./support/binary');

machine.create();
const addon = load();

const EXPORTS = [
  'runInstallAsyncWorker', 'runUninstallAsyncWorker', 'getDiskCapacity', 'getDeviceId',
  'getAppVersion', 'getMultiAppInfo', 'getAllAppList', 'getAppsFolderInfo', 'getProductName',
  'startApp', 'initLogger', 'setComposition',
];

test('exports are the twelve functions in order, each named after its export', () => {
  assert.deepEqual(Object.keys(addon), EXPORTS);
  for (const name of EXPORTS) {
    assert.equal(typeof addon[name], 'function', name);
    assert.equal(addon[name].name, name);
  }
});

const repo = path.join(__dirname, '..');
// The "Hello" module and its companion behind watchApps ("HelloWatch"), each
// with its one registration symbol.
const modules = [
  { symbol: '_register_Hello_', host: 'addon.node', prebuild: 'hello-addon.napi.node' },
  { symbol: '_register_HelloWatch_', host: 'watch.node', prebuild: 'hello-watch.napi.node' },
];
const exportTables = modules.flatMap(({ symbol, host, prebuild }) => [
  { build: 'host', symbol, file: path.join(repo, 'build', 'Release', host), read: elfExports },
  { build: 'Windows', symbol, file: path.join(repo, 'build-win', 'Release', host), read: peExports, pe: true },
  {
    build: 'stripped Windows (the prebuild)',
    symbol,
    file: path.join(repo, 'prebuilds', 'win32-x64', prebuild),
    read: peExports,
    pe: true,
  },
]);

for (const { build, symbol, file, read } of exportTables) {
  test(`the ${build} build of ${path.basename(file)} exports only ${symbol}`, {
    skip: isWindows ? 'export tables are read by the host run (binutils are host tools)'
      : !fs.existsSync(file) ? `${file} is not built (npm run build:windows)` : false,
  }, () => {
    assert.deepEqual(read(file), [symbol]);
  });
}

const prebuilds = exportTables.filter(({ pe, file }) => pe && file.includes('prebuilds'));
test('the Windows modules bind "node.exe" only when they are first called', {
  skip: isWindows ? 'import tables are read by the host run (binutils are host tools)'
    : prebuilds.some(({ file }) => !fs.existsSync(file)) ? 'the prebuilds are not built (npm run build:windows)' : false,
}, () => {
  for (const { file } of exportTables.filter(({ pe, file }) => pe && fs.existsSync(file))) {
    const eager = peEagerImports(file);
    assert.ok(eager.includes('KERNEL32.dll'), `${file}: the import tables were read (${eager})`);
    assert.deepEqual(eager.filter((dll) => /^node(\.exe)?$/i.test(dll)), [], file);
  }
});

test('the host builds import nothing but Node-API and versioned system symbols', {
  skip: isWindows ? 'ELF check, host run only' : false,
}, (t) => {
  for (const { host } of modules) {
    // An unversioned undefined symbol that is not Node-API would be a Win32
    // call the stand-in lacks: it would only fail when first called.
    const undefinedSymbols = execFileSync('nm', ['-D', '--undefined-only',
      path.join(repo, 'build', 'Release', host)], { encoding: 'utf8' })
      .split('\n').map((l) => l.trim().split(/\s+/).pop()).filter(Boolean);
    if (undefinedSymbols.some((s) => /^__(asan|tsan)_init/.test(s))) {
      t.skip('a sanitizer build binds the C library through its runtime, unversioned');
      return;
    }
    const strays = undefinedSymbols.filter((s) => !/^(napi_|node_api_)/.test(s) && !s.includes('@') &&
      !/^(_ITM_|__gmon_start__|__cxa_finalize)/.test(s));
    assert.deepEqual(strays, [], host);
  }
});

test('a string argument is read without coercion', () => {
  for (const bad of [5, undefined, null, {}, new String('C:')]) {
    assert.throws(() => addon.getDiskCapacity(bad), TypeError, String(bad));
  }
  assert.throws(() => addon.getDiskCapacity(), TypeError);
});

test('a value that cannot be coerced to a number keeps the host\'s own exception', () => {
  // Coercing a Symbol throws inside the host; that pending TypeError is what
  // the caller sees, not a generic error.
  assert.throws(() => addon.setComposition(Buffer.alloc(8), Symbol('s')),
    (e) => e instanceof TypeError && /Symbol/.test(e.message));
});

test('an argument that must be a typed array throws the host\'s Error', () => {
  for (const notTyped of ['not a buffer', new DataView(new ArrayBuffer(8))]) {
    assert.throws(() => addon.setComposition(notTyped, 3, 0),
      (e) => e instanceof Error && !(e instanceof TypeError), String(notTyped));
  }
});

