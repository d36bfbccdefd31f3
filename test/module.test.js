'use strict';
// Registration, the export table and the argument conventions.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const machine = require('./support/machine');
const { isWindows, load } = require('./support/addon');
const { elfExports, registrationExports, checkModule, cachedNodeExe, readobjMissing } = require('./support/binary');
const { prebuildPath } = require('../scripts/check-prebuilds');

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
const hostRun = isWindows ? 'export and import tables are read by the host run (host tools)' : false;

test('the host build exports only the registration entries', {
  skip: hostRun || (!fs.existsSync(path.join(repo, 'build', 'Release', 'addon.node')) && 'the host build is not built'),
}, () => {
  assert.deepEqual(elfExports(path.join(repo, 'build', 'Release', 'addon.node')).sort(), registrationExports());
  assert.ok(registrationExports().includes('_register_Hello_'));
});

// Every Windows module of this checkout: the build directories keep their
// symbols, the prebuilds are stripped.
const windowsModules = [
  { arch: 'x64', file: path.join(repo, 'build-win', 'Release', 'addon.node'), stripped: false },
  { arch: 'ia32', file: path.join(repo, 'build-win-ia32', 'Release', 'addon.node'), stripped: false },
  ...['x64', 'ia32', 'arm64'].map((arch) => ({ arch, file: prebuildPath(arch), stripped: true })),
].filter(({ file }) => fs.existsSync(file));
const noWindowsModule = hostRun || readobjMissing ||
  (windowsModules.length === 0 && 'no Windows module is built (npm run build:windows)');

test('each Windows module: its machine, only the registration entries exported, system DLLs eagerly, ' +
  '"node.exe" delay-loaded with Node-API names only', { skip: noWindowsModule }, (t) => {
  for (const { arch, file, stripped } of windowsModules) {
    const { broken, delayImports } = checkModule(file, arch, { stripped });
    assert.deepEqual(broken, [], `${file} (${arch})`);
    t.diagnostic(`${path.relative(repo, file)} (${arch}): ${delayImports.length} names delay-loaded from node.exe`);
  }
  assert.ok(windowsModules.some(({ stripped }) => stripped), 'a prebuild was checked');
});

test('every name a Windows module delay-imports is exported by the real node.exe of its architecture', (t) => {
  const withNode = windowsModules.map((m) => ({ ...m, nodeExe: cachedNodeExe(m.arch) })).filter((m) => m.nodeExe);
  if (noWindowsModule || withNode.length === 0) {
    t.skip(noWindowsModule || 'no Windows Node.js in the cache (npm run test:windows fetches it)');
    return;
  }
  for (const { arch, file, stripped, nodeExe } of withNode) {
    assert.deepEqual(checkModule(file, arch, { stripped, nodeExe }).broken, [], `${file} against ${nodeExe}`);
  }
});

test('the Windows module checks catch what they guard against', { skip: noWindowsModule }, () => {
  const prebuild = windowsModules.find((m) => m.stripped);
  const unstripped = windowsModules.find((m) => !m.stripped);
  const probe = path.join(repo, 'build-win', 'Release', 'registry_probe.exe');
  const cases = [
    { file: prebuild.file, arch: prebuild.arch === 'ia32' ? 'x64' : 'ia32', rules: ['machine'] },
    unstripped && { file: unstripped.file, arch: unstripped.arch, options: { stripped: true }, rules: ['stripped'] },
    // A program: nothing exported, no node.exe; and as the "node.exe" a module
    // is checked against, one that exports none of its names.
    fs.existsSync(probe) && { file: probe, arch: 'x64', options: { stripped: false }, rules: ['exports', 'delay load'] },
    fs.existsSync(probe) && { file: prebuild.file, arch: prebuild.arch, options: { nodeExe: probe }, rules: ['node.exe exports'] },
  ].filter(Boolean);
  for (const { file, arch, options, rules } of cases) {
    const broken = checkModule(file, arch, options).broken;
    assert.deepEqual([...new Set(broken.map((b) => b.split(':')[0]))], rules, `${file} as ${arch}: ${broken.join('; ')}`);
  }
});

test('the host build imports nothing but Node-API and versioned system symbols', {
  skip: isWindows ? 'ELF check, host run only' : false,
}, (t) => {
  // An unversioned undefined symbol that is not Node-API would be a Win32 call
  // the stand-in lacks: it would only fail when first called.
  const undefinedSymbols = execFileSync('nm', ['-D', '--undefined-only',
    path.join(repo, 'build', 'Release', 'addon.node')], { encoding: 'utf8' })
    .split('\n').map((l) => l.trim().split(/\s+/).pop()).filter(Boolean);
  if (undefinedSymbols.some((s) => /^__(asan|tsan)_init/.test(s))) {
    t.skip('a sanitizer build binds the C library through its runtime, unversioned');
    return;
  }
  const strays = undefinedSymbols.filter((s) => !/^(napi_|node_api_)/.test(s) && !s.includes('@') &&
    !/^(_ITM_|__gmon_start__|__cxa_finalize)/.test(s));
  assert.deepEqual(strays, []);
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

