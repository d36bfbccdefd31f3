'use strict';
// Registration, the export table and the argument conventions.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const machine = require('./support/machine');
const { isWindows, addonPath, load } = require('./support/addon');
const { elfExports, registrationExports, checkModule, cachedNodeExe, readobjMissing } = require('./support/binary');
const { prebuildPath } = require('../scripts/check-prebuilds');

machine.create();
const addon = load();
test.after(() => machine.removeAddedKeys());

const { NATIVE: EXPORTS } = require('../lib/names');

test('exports are the twelve functions in order, each named after its export', () => {
  assert.deepEqual(Object.keys(addon), EXPORTS);
  for (const name of EXPORTS) {
    assert.equal(typeof addon[name], 'function', name);
    assert.equal(addon[name].name, name);
  }
});

const repo = path.join(__dirname, '..');
// The "Hello" module and its companion "HelloApps", each
// with its load-time constructor's entry and the standard entry point by which
// a later load registers it once the constructor's registration is gone.
const modules = [
  { registration: ['_register_Hello_', 'napi_register_module_v1'], host: 'addon.node', prebuild: 'hello-addon.napi.node' },
  { registration: ['_register_HelloApps_', 'napi_register_module_v1'], host: 'apps.node', prebuild: 'hello-apps.napi.node' },
];
const hostRun = isWindows ? 'export and import tables are read by the host run (host tools)' : false;

for (const { registration, host, prebuild } of modules) {
  const file = path.join(repo, 'build', 'Release', host);
  test(`the host build of ${host} exports only its registration entries`, {
    skip: hostRun || (!fs.existsSync(file) && `${file} is not built`),
  }, () => {
    // Its version script is the one list, which the Windows checks read too.
    assert.deepEqual(registrationExports(prebuild), registration);
    assert.deepEqual(elfExports(file).sort(), registration);
  });
}

test('the module loads again after every environment that had it has ended', () => {
  const name = `Zqx Reload ${process.pid.toString(36)}`;
  machine.setKeys({ [machine.uninstallKey('user', `ZqxReload${process.pid}`)]: { DisplayName: name, DisplayVersion: '7.1' } });
  // Environments one after another in a fresh process, none of them alive
  // when the next loads the module: workers on the package (sync and promise
  // forms; the promise forms' own workers load it beside them), a worker on
  // the file itself, then the main thread, which loaded nothing before.
  const script = `
    const { Worker } = require('node:worker_threads');
    const { repo, addonPath, name } = ${JSON.stringify({ repo, addonPath, name })};
    const body = (load) => \`
      const { parentPort, workerData: { repo, addonPath, name } } = require('node:worker_threads');
      (async () => {
        const got = {};
        try { \${load} } catch (error) { got.error = error.code + ' ' + error.message; }
        parentPort.postMessage(got);
      })();\`;
    const viaPackage = \`
      const hello = require(repo);
      got.sync = hello.getAppVersion(name, '');
      got.promise = await hello.promises.getAppVersion(name, '');
      got.listed = (await hello.promises.getAllAppList()).some((app) => app.DisplayName === name);\`;
    const viaFile = "got.sync = require(addonPath).getAppVersion(name, '');";
    async function inWorker(load) {
      const worker = new Worker(body(load), { eval: true, workerData: { repo, addonPath, name } });
      let got = null;
      worker.on('message', (m) => { got = m; });
      worker.on('error', (error) => { got = { error: String(error) }; });
      await new Promise((resolve) => worker.once('exit', resolve));
      return got;
    }
    (async () => {
      const seen = [];
      for (const load of [viaPackage, viaPackage, viaFile, viaPackage]) seen.push(await inWorker(load));
      const main = {};
      try {
        main.sync = require(addonPath).getAppVersion(name, '');
        main.promise = await require(repo).promises.getAppVersion(name, '');
      } catch (error) { main.error = error.code + ' ' + error.message; }
      seen.push(main);
      console.log('REPORT ' + JSON.stringify(seen));
    })();`;
  const child = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 120000, env: process.env });
  assert.equal(child.status, 0, child.stderr);
  const line = child.stdout.split('\n').find((l) => l.startsWith('REPORT '));
  assert.ok(line, child.stdout + child.stderr);
  const full = { sync: '7.1', promise: '7.1', listed: true };
  assert.deepEqual(JSON.parse(line.slice(7)), [full, full, { sync: '7.1' }, full, { sync: '7.1', promise: '7.1' }]);
});

// Every Windows module of this checkout: the build directories keep their
// symbols, the prebuilds are stripped.
const windowsModules = modules.flatMap(({ host, prebuild }) => [
  { arch: 'x64', file: path.join(repo, 'build-win', 'Release', host), stripped: false },
  { arch: 'ia32', file: path.join(repo, 'build-win-ia32', 'Release', host), stripped: false },
  ...['x64', 'ia32', 'arm64'].map((arch) => ({ arch, file: prebuildPath(arch, prebuild), stripped: true })),
]).filter(({ file }) => fs.existsSync(file));
const noWindowsModule = hostRun || readobjMissing ||
  (windowsModules.length === 0 && 'no Windows module is built (npm run build:windows)');

test('each Windows module: its machine, only its registration entries exported, system DLLs eagerly, ' +
  '"node.exe" delay-loaded with Node-API names only', { skip: noWindowsModule }, (t) => {
  for (const { arch, file, stripped } of windowsModules) {
    const { broken, delayImports } = checkModule(file, arch, { stripped });
    assert.deepEqual(broken, [], `${file} (${arch})`);
    t.diagnostic(`${path.relative(repo, file)} (${arch}): ${delayImports.length} names delay-loaded from node.exe`);
  }
  for (const { prebuild } of modules) {
    assert.ok(windowsModules.some(({ file, stripped }) => stripped && file.endsWith(prebuild)), `a ${prebuild} was checked`);
  }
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
    // A program: nothing exported, no node.exe (checked as if it were the
    // module); and as the "node.exe" a module is checked against, one that
    // exports none of its names.
    fs.existsSync(probe) && { file: probe, arch: 'x64', options: { stripped: false, as: 'addon.node' }, rules: ['exports', 'delay load'] },
    fs.existsSync(probe) && { file: prebuild.file, arch: prebuild.arch, options: { nodeExe: probe }, rules: ['node.exe exports'] },
  ].filter(Boolean);
  for (const { file, arch, options, rules } of cases) {
    const broken = checkModule(file, arch, options).broken;
    assert.deepEqual([...new Set(broken.map((b) => b.split(':')[0]))], rules, `${file} as ${arch}: ${broken.join('; ')}`);
  }
});

test('the host builds import nothing but Node-API, the stand-in\'s Win32 calls and versioned system symbols', {
  skip: isWindows ? 'ELF check, host run only' : false,
}, (t) => {
  const symbols = (file, which) => execFileSync('nm', ['-D', which, path.join(repo, 'build', 'Release', file)],
    { encoding: 'utf8' }).split('\n').map((l) => l.trim().split(/\s+/).pop()).filter(Boolean);
  // The stand-in's shared copy, which both modules load from beside them.
  const standin = new Set(symbols('hello-standin.node', '--defined-only'));
  for (const file of [...modules.map((m) => m.host), 'hello-standin.node']) {
    const undefinedSymbols = symbols(file, '--undefined-only');
    if (undefinedSymbols.some((s) => /^__(asan|tsan)_init/.test(s))) {
      t.skip('a sanitizer build binds the C library through its runtime, unversioned');
      return;
    }
    // An unversioned undefined symbol that is neither Node-API nor the
    // stand-in's would be a Win32 call the stand-in lacks: it would only
    // fail when first called.
    const strays = undefinedSymbols.filter((s) => !/^(napi_|node_api_)/.test(s) && !s.includes('@') &&
      !/^(_ITM_|__gmon_start__|__cxa_finalize)/.test(s) && !standin.has(s));
    assert.deepEqual(strays, [], file);
  }
  // And it exports its Win32 subset, none of the C++ library it uses.
  assert.ok(standin.has('_Z13RegOpenKeyExWP6HKEY__PKDsjjPS0_'));
  const demangled = execFileSync('nm', ['-DC', '--defined-only', path.join(repo, 'build', 'Release', 'hello-standin.node')],
    { encoding: 'utf8' });
  assert.deepEqual(demangled.split('\n').filter((l) => /std::|__gnu_cxx::/.test(l)), []);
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

