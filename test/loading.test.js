'use strict';
// Which addon.node the package loads, from which layout: a checkout, a tree
// installed on one platform for another, an Electron app.asar with its
// unpacked folder, a file the app names; and that the promise forms need none
// of the package's JavaScript files once it is loaded.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { locate, builtFor, companionOf } = require('../lib/locate');
const { addonPath, isWindows } = require('./support/addon');
const { PACKAGE } = require('../lib/names');

const repo = path.join(__dirname, '..');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-loading-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

// The first bytes of a module as each linker writes them, and the name of
// its registration entry as its export table holds it: enough for the
// header check and for telling the main module from the companion.
const ENTRIES = { main: '_register_Hello_', companion: '_register_HelloApps_' };
function header(kind, module = 'main') {
  const bytes = Buffer.alloc(512);
  if (kind === 'garbage') return bytes.fill(0x41);
  if (ENTRIES[module]) bytes.write(`\0${ENTRIES[module]}\0`, 300, 'latin1');
  const [format, arch] = kind.split('-');
  if (format === 'elf') {
    bytes.writeUInt32BE(0x7f454c46, 0);
    bytes[4] = 2; // 64-bit
    bytes[5] = 1; // little-endian
    bytes.writeUInt16LE({ x64: 62, arm64: 183 }[arch], 18);
  } else {
    bytes.write('MZ', 0, 'latin1');
    bytes.writeUInt32LE(0x80, 0x3c);
    bytes.write('PE\0\0', 0x80, 'latin1');
    bytes.writeUInt16LE({ x64: 0x8664, arm64: 0xaa64, ia32: 0x014c }[arch], 0x84);
  }
  return bytes;
}

// A package folder holding the given files ({ relative path: header kind }).
let layouts = 0;
function layout(files, under = '') {
  const base = path.join(work, `layout-${++layouts}`);
  const root = path.join(base, under, 'hello-addon');
  for (const [file, kind] of Object.entries(files)) {
    const full = path.join(base, file.replace('<pkg>', path.join(under, 'hello-addon')));
    fs.mkdirSync(path.dirname(full), { recursive: true });
    const name = path.basename(file);
    const module = kind.endsWith('-none') ? 'none' : /apps/.test(name) ? 'companion' : 'main';
    fs.writeFileSync(full, header(kind.replace(/-none$/, ''), module));
  }
  fs.mkdirSync(root, { recursive: true });
  return { base, root };
}

const RELEASE = '<pkg>/build/Release/addon.node';
const PREBUILD = '<pkg>/prebuilds/win32-x64/hello-addon.napi.node';

test('the header check: a build made for another platform or architecture never shadows the prebuild', () => {
  const cases = [
    // A tree installed on Linux, run on Linux and (packaged) on Windows.
    { files: { [RELEASE]: 'elf-x64', [PREBUILD]: 'pe-x64' }, on: 'linux-x64', loads: RELEASE },
    { files: { [RELEASE]: 'elf-x64', [PREBUILD]: 'pe-x64' }, on: 'win32-x64', loads: PREBUILD },
    // Another module of the package beside the prebuild (the companion module) is
    // never taken for it, whatever its name sorts as.
    { files: { '<pkg>/prebuilds/win32-x64/aa-apps.napi.node': 'pe-x64', [PREBUILD]: 'pe-x64' }, on: 'win32-x64', loads: PREBUILD },
    { files: { '<pkg>/prebuilds/win32-x64/hello-apps.napi.node': 'pe-x64' }, on: 'win32-x64', loads: null },
    // A Windows build of its own comes first there; an arm64 one does not.
    { files: { [RELEASE]: 'pe-x64', [PREBUILD]: 'pe-x64' }, on: 'win32-x64', loads: RELEASE },
    { files: { [RELEASE]: 'pe-arm64', [PREBUILD]: 'pe-x64' }, on: 'win32-x64', loads: PREBUILD },
    { files: { '<pkg>/build/Debug/addon.node': 'elf-x64', [PREBUILD]: 'pe-x64' }, on: 'linux-x64',
      loads: '<pkg>/build/Debug/addon.node' },
    // A header it does not know is left for the loader to judge.
    { files: { [RELEASE]: 'garbage', [PREBUILD]: 'pe-x64' }, on: 'win32-x64', loads: RELEASE },
    { files: { [RELEASE]: 'elf-x64', [PREBUILD]: 'pe-x64' }, on: 'win32-x64', env: { PREBUILDS_ONLY: '1' },
      loads: PREBUILD },
  ];
  for (const { files, on, env = {}, loads } of cases) {
    const { base, root } = layout(files);
    const [platform, arch] = on.split('-');
    if (loads === null) {
      assert.throws(() => locate(root, { env, platform, arch }), { code: 'HELLO_ADDON_NOT_FOUND' }, `${JSON.stringify(files)} on ${on}`);
      continue;
    }
    assert.equal(locate(root, { env, platform, arch }), path.join(base, loads.replace('<pkg>', 'hello-addon')),
      `${JSON.stringify(files)} on ${on}`);
  }
  assert.deepEqual(builtFor(addonPath), { family: process.platform === 'win32' ? 'pe' : 'elf', arch: process.arch },
    'the module under test');
});

test('with nothing that fits, the error says which package to reinstall, then each path tried and why it did not do', () => {
  const { base, root } = layout({ [RELEASE]: 'elf-x64', [PREBUILD]: 'pe-x64' });
  fs.writeFileSync(path.join(root, 'package.json'), JSON.stringify({ name: 'hello-addon', version: '1.2.3' }));
  const at = (file) => path.join(base, 'hello-addon', file);
  const expect = (options, tried, first, dir = root) => {
    assert.throws(() => locate(dir, options), (error) => {
      assert.equal(error.code, 'HELLO_ADDON_NOT_FOUND');
      assert.deepEqual(error.tried, tried.map(([file]) => file));
      const [line, ...rest] = error.message.split('\n');
      assert.match(line, first);
      assert.deepEqual(rest, ['Tried:', ...tried.map(([file, why]) => `  ${file} (${why})`)]);
      return true;
    });
  };
  expect({ platform: 'win32', arch: 'arm64', env: {} }, [
    [at('build/Release/addon.node'), 'built for Linux x64, not win32-arm64'],
    [at('build/Debug/addon.node'), 'not found'],
    [at('prebuilds/win32-arm64'), 'no such folder'],
  ], /^hello-addon: no native module for win32-arm64: the platform package hello-addon-win32-arm64@1\.2\.3, which npm installs with hello-addon for that target, is not in this tree\. Reinstall for the target the app runs on, optional dependencies included \(npm install --os=win32 --cpu=arm64, without --omit=optional or --no-optional\), or list hello-addon-win32-arm64@1\.2\.3 in the app's dependencies\./);
  expect({ platform: 'linux', arch: 'x64', env: { PREBUILDS_ONLY: '1' } }, [
    [at('prebuilds/linux-x64'), 'no such folder'],
  ], /^hello-addon: no native module for linux-x64: the platform package hello-addon-linux-x64@1\.2\.3/);
  // A prebuild for another architecture put in the wrong folder.
  const misplaced = layout({ '<pkg>/prebuilds/win32-x64/hello-addon.napi.node': 'pe-ia32' });
  expect({ platform: 'win32', arch: 'x64', env: {} }, [
    [path.join(misplaced.root, 'build', 'Release', 'addon.node'), 'not found'],
    [path.join(misplaced.root, 'build', 'Debug', 'addon.node'), 'not found'],
    [path.join(misplaced.root, 'prebuilds', 'win32-x64', 'hello-addon.napi.node'), 'built for Windows ia32, not win32-x64'],
  ], /^hello-addon: no native module for win32-x64: the platform package hello-addon-win32-x64,/, misplaced.root);
  // A platform package of another version, left by an older install.
  const stale = layout({ 'node_modules/hello-addon-win32-x64/hello-addon.napi.node': 'pe-x64' }, 'node_modules');
  fs.writeFileSync(path.join(stale.root, 'package.json'), JSON.stringify({ name: 'hello-addon', version: '2.0.0' }));
  const stalePackage = path.join(stale.base, 'node_modules', 'hello-addon-win32-x64');
  fs.writeFileSync(path.join(stalePackage, 'package.json'), JSON.stringify({ name: 'hello-addon-win32-x64', version: '1.0.0' }));
  assert.throws(() => locate(stale.root, { platform: 'win32', arch: 'x64', env: { PREBUILDS_ONLY: '1' } }), (error) => {
    assert.ok(error.message.includes(`\n  ${stalePackage} (hello-addon-win32-x64@1.0.0, not 2.0.0 as hello-addon is)`), error.message);
    return true;
  });
});

test('on a target without modules, loading says so in one line', () => {
  const { root } = layout({ [PREBUILD]: 'pe-x64' });
  for (const [platform, arch] of [['darwin', 'arm64'], ['darwin', 'x64'], ['linux', 'arm64'], ['win32', 'arm']]) {
    assert.throws(() => locate(root, { platform, arch, env: {} }), (error) => {
      assert.equal(error.code, 'HELLO_ADDON_UNSUPPORTED');
      assert.equal(error.message, `hello-addon: ${platform}-${arch} is not supported: its native modules are built for ` +
        'win32-x64 (Windows x64), win32-ia32 (Windows ia32), win32-arm64 (Windows arm64), linux-x64 (Linux x64, the ' +
        'stand-in build). Elsewhere, build one in a checkout (npm ci && npm run build) and set HELLO_ADDON_PATH to its ' +
        'build/Release folder.');
      return true;
    });
  }
});

test('the platform package is found where Node.js would find it: beside the package, nested in it, or in a pnpm store', () => {
  const main = 'hello-addon.napi.node';
  const cases = [
    // npm's flat tree
    { files: { [`node_modules/hello-addon-win32-x64/${main}`]: 'pe-x64', [`node_modules/hello-addon-win32-ia32/${main}`]: 'pe-ia32' },
      under: 'node_modules', on: 'win32-ia32', loads: `node_modules/hello-addon-win32-ia32/${main}` },
    // nested under the package (another version at the top)
    { files: { [`<pkg>/node_modules/hello-addon-win32-x64/${main}`]: 'pe-x64' }, under: 'node_modules',
      on: 'win32-x64', loads: `<pkg>/node_modules/hello-addon-win32-x64/${main}` },
    // pnpm: the package's dependencies are its siblings in the store
    { files: { [`node_modules/.pnpm/hello-addon@1.0.0/node_modules/hello-addon-linux-x64/${main}`]: 'elf-x64' },
      under: 'node_modules/.pnpm/hello-addon@1.0.0/node_modules', on: 'linux-x64',
      loads: `node_modules/.pnpm/hello-addon@1.0.0/node_modules/hello-addon-linux-x64/${main}` },
    // A checkout's own build comes first; its prebuilds/ last.
    { files: { [RELEASE]: 'elf-x64', [`node_modules/hello-addon-linux-x64/${main}`]: 'elf-x64' }, on: 'linux-x64', loads: RELEASE },
    { files: { [PREBUILD]: 'pe-x64', [`node_modules/hello-addon-win32-x64/${main}`]: 'pe-x64' }, on: 'win32-x64',
      loads: `node_modules/hello-addon-win32-x64/${main}` },
    // A package holding another architecture's module is passed over.
    { files: { [`node_modules/hello-addon-win32-x64/${main}`]: 'pe-arm64', [PREBUILD]: 'pe-x64' }, on: 'win32-x64', loads: PREBUILD },
  ];
  for (const { files, under = '', on, loads } of cases) {
    const { base, root } = layout(files, under);
    const [platform, arch] = on.split('-');
    assert.equal(locate(root, { env: {}, platform, arch }), path.join(base, loads.replace('<pkg>', path.join(under, 'hello-addon'))),
      `${JSON.stringify(files)} on ${on}`);
  }
});

test('inside an Electron app.asar every path is looked for first in app.asar.unpacked', () => {
  // The archive is a file: nothing under it can be a module file.
  const files = {
    'resources/app.asar.unpacked/node_modules/<pkg>/prebuilds/win32-x64/hello-addon.napi.node': 'pe-x64',
    'resources/app.asar.unpacked/node_modules/<pkg>/build/Release/addon.node': 'elf-x64',
  };
  const { base } = layout(files);
  fs.writeFileSync(path.join(base, 'resources', 'app.asar'), 'an archive');
  const root = path.join(base, 'resources', 'app.asar', 'node_modules', 'hello-addon');
  const unpacked = path.join(base, 'resources', 'app.asar.unpacked', 'node_modules', 'hello-addon');
  assert.equal(locate(root, { env: {}, platform: 'win32', arch: 'x64' }),
    path.join(unpacked, 'prebuilds', 'win32-x64', 'hello-addon.napi.node'));
  assert.equal(locate(root, { env: {}, platform: 'linux', arch: 'x64' }), path.join(unpacked, 'build', 'Release', 'addon.node'));
  // A path the app gives into the archive is mapped too.
  const given = path.join(root, 'build', 'Release', 'addon.node');
  assert.equal(locate(root, { env: { HELLO_ADDON_PATH: given }, platform: 'linux', arch: 'x64' }),
    path.join(unpacked, 'build', 'Release', 'addon.node'));
  // Not unpacked: both places are named.
  assert.throws(() => locate(root, { env: {}, platform: 'linux', arch: 'arm64' }), (error) => {
    assert.deepEqual(error.tried.slice(-2), [path.join(unpacked, 'prebuilds', 'linux-arm64'), path.join(root, 'prebuilds', 'linux-arm64')]);
    return true;
  });
});

test('the path setting names the folder of both modules or the main module\'s file; a wrong file is refused in one line', () => {
  const { base, root } = layout({
    [RELEASE]: 'elf-x64', [PREBUILD]: 'pe-x64', 'elsewhere/moved.node': 'pe-x64',
    'native/addon.node': 'pe-x64', 'native/apps.node': 'pe-x64', 'shipped/hello-addon.napi.node': 'pe-x64',
    'shipped/hello-apps.napi.node': 'pe-x64',
    'ia32/hello-addon.napi.node': 'pe-ia32', 'empty/readme.txt': 'garbage', 'elsewhere/other.node': 'pe-x64-none',
  });
  const at = (file) => path.join(base, file);
  const win = { platform: 'win32', arch: 'x64' };
  const found = (given, options = {}) => locate(root, { ...win, env: { HELLO_ADDON_PATH: given }, ...options });
  // A file, or a folder with the built or the shipped names; the companion beside it.
  for (const [given, main, companion] of [
    [at('elsewhere/moved.node'), at('elsewhere/moved.node'), null],
    [at('native'), at('native/addon.node'), at('native/apps.node')],
    [at('native/addon.node'), at('native/addon.node'), at('native/apps.node')],
    [at('shipped'), at('shipped/hello-addon.napi.node'), at('shipped/hello-apps.napi.node')],
  ]) {
    assert.equal(found(given), main, given);
    if (companion) assert.equal(companionOf(main, win), companion, given);
  }
  // The programmatic form wins over the variable.
  assert.equal(found(at('elsewhere/moved.node'), { nativePath: at('shipped') }), at('shipped/hello-addon.napi.node'));

  const setting = 'set it to the folder that holds both modules (addon.node or hello-addon.napi.node, with the ' +
    "companion beside it) or to the main module's file, built for win32-x64";
  for (const [given, says, code] of [
    [at('elsewhere/missing.node'), `${at('elsewhere/missing.node')}, which does not exist`, 'HELLO_ADDON_NOT_FOUND'],
    [at('empty'), `the folder ${at('empty')}, which holds no main module`, 'HELLO_ADDON_NOT_FOUND'],
    [at('hello-addon/build/Release/addon.node'), `${at('hello-addon/build/Release/addon.node')}, built for Linux x64, not win32-x64`],
    [at('ia32'), `${at('ia32/hello-addon.napi.node')}, built for Windows ia32, not win32-x64`],
    [at('native/apps.node'), `${at('native/apps.node')}, the companion module "HelloApps", not the main module "Hello"`],
    [at('elsewhere/other.node'), `${at('elsewhere/other.node')}, not a module of hello-addon (no _register_Hello_ entry)`],
  ]) {
    assert.throws(() => found(given), (error) => {
      assert.equal(error.message, `hello-addon: HELLO_ADDON_PATH names ${says}; ${setting}`);
      assert.equal(error.code, code || 'HELLO_ADDON_WRONG_MODULE', given);
      assert.deepEqual(error.tried, [given]);
      return true;
    });
  }
  // A main module without its companion: watchApps says what is missing, in one line.
  assert.throws(() => companionOf(at('elsewhere/moved.node'), win), (error) => {
    assert.equal(error.message, `hello-addon: the companion module "HelloApps" is not beside the main ` +
      `module ${at('elsewhere/moved.node')}: no apps.node or hello-apps.napi.node there; both ship together, so reinstall ` +
      'hello-addon for win32-x64, or point the path setting at a folder that holds both');
    return true;
  });
  assert.throws(() => companionOf(at('ia32/hello-addon.napi.node'), win), /found only hello-apps.napi.node|no apps.node/);
});

// A copy of the package's JavaScript (no module file of its own) for a child
// process to load.
function packageCopy(name) {
  const dir = path.join(work, name, 'hello-addon');
  for (const file of ['package.json', 'index.js', 'promises.js', 'lib']) {
    fs.cpSync(path.join(repo, file), path.join(dir, file), { recursive: true });
  }
  return dir;
}

function runNode(script, env) {
  const run = spawnSync(process.execPath, ['-e', script], {
    encoding: 'utf8', timeout: 120000, env: { ...process.env, PREBUILDS_ONLY: '', ...env },
  });
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  return JSON.parse(run.stdout.trim().split('\n').pop());
}

test('the package loads the file HELLO_ADDON_PATH names, once, and says in one line when it is not there', () => {
  const dir = packageCopy('given');
  const seen = runNode(`
    const hello = require(${JSON.stringify(dir)});
    const { file } = require(${JSON.stringify(path.join(dir, 'lib', 'addon.js'))});
    // Read once: a later change moves nothing.
    process.env.HELLO_ADDON_PATH = 'elsewhere.node';
    console.log(JSON.stringify({ file, same: require(${JSON.stringify(dir)}) === hello, n: Object.keys(hello).length }));
  `, { HELLO_ADDON_PATH: addonPath });
  assert.deepEqual(seen, { file: addonPath, same: true, n: PACKAGE.length });

  const missing = path.join(work, 'no-such-addon.node');
  const failed = runNode(`
    try { require(${JSON.stringify(dir)}); console.log('{}'); }
    catch (error) { console.log(JSON.stringify({ code: error.code, message: error.message })); }
  `, { HELLO_ADDON_PATH: missing });
  assert.equal(failed.code, 'HELLO_ADDON_NOT_FOUND');
  assert.match(failed.message, new RegExp(`^hello-addon: HELLO_ADDON_PATH names ${missing.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}, which does not exist; [^\n]*$`));
});

test('setNativePath, before the first require, names the folder of both modules; afterwards it throws', () => {
  const dir = packageCopy('programmatic');
  // A folder that holds the two modules and nothing else (a build folder may
  // hold the same module under its built and its shipped name), and on the
  // host the stand-in they load.
  const folder = fs.mkdtempSync(path.join(work, 'native-'));
  const given = path.join(folder, path.basename(addonPath));
  const companion = path.basename(addonPath).replace('addon', 'apps');
  fs.copyFileSync(addonPath, given);
  fs.copyFileSync(path.join(path.dirname(addonPath), companion), path.join(folder, companion));
  if (!isWindows) fs.copyFileSync(path.join(path.dirname(addonPath), 'hello-standin.node'), path.join(folder, 'hello-standin.node'));
  const seen = runNode(`
    const native = require(${JSON.stringify(path.join(dir, 'lib', 'native.js'))});
    native.setNativePath(${JSON.stringify(folder)});
    const hello = require(${JSON.stringify(dir)});
    const { file } = require(${JSON.stringify(path.join(dir, 'lib', 'addon.js'))});
    const { companionFile } = require(${JSON.stringify(path.join(dir, 'lib', 'companion.js'))});
    let late;
    try { native.setNativePath('elsewhere'); } catch (error) { late = error.message; }
    let bad;
    try { native.setNativePath(''); } catch (error) { bad = error.constructor.name; }
    console.log(JSON.stringify({ file, companion: companionFile(), n: Object.keys(hello).length, late, bad }));
  `, { HELLO_ADDON_PATH: path.join(work, 'not-this-one.node') });
  assert.equal(seen.file, given);
  assert.equal(seen.companion, path.join(folder, companion));
  assert.equal(seen.n, PACKAGE.length);
  assert.equal(seen.late, `hello-addon: the native module is already loaded, from ${given}; call setNativePath before ` +
    "the first require('hello-addon')");
  assert.equal(seen.bad, 'TypeError');
});

test('the promise forms need none of the package\'s files once it is loaded', () => {
  const dir = packageCopy('gone');
  // Loaded, then every JavaScript file of the package removed before the first
  // promise call.
  const seen = runNode(`
    const fs = require('node:fs');
    const hello = require(${JSON.stringify(dir)});
    fs.rmSync(${JSON.stringify(dir)}, { recursive: true });
    (async () => {
      // Answers nothing else changes meanwhile: under Wine the other test
      // files share the registry and the drive.
      const [info, id, product, started, bad] = await Promise.all([
        hello.promises.getMultiAppInfo({ 'Hello Loading Nothing': '' }), hello.promises.getDeviceId(),
        hello.promises.getProductName(), hello.promises.startApp('Hello Loading Nothing'),
        hello.promises.getAppVersion(1, '').catch((e) => e.message),
      ]);
      console.log(JSON.stringify({
        gone: !fs.existsSync(${JSON.stringify(dir)}),
        same: JSON.stringify([info, id, product]) === JSON.stringify([hello.getMultiAppInfo({ 'Hello Loading Nothing': '' }), hello.getDeviceId(), hello.getProductName()]),
        started, bad,
      }));
    })();
  `, { HELLO_ADDON_PATH: addonPath });
  assert.deepEqual(seen, { gone: true, same: true, started: false, bad: 'A string was expected' });
});

test('the install script decides by the target npm or a rebuild tool names, not by this machine', {
  skip: process.platform === 'win32' ? 'the cases install for Windows from another machine' : false,
}, () => {
  // A package holding the install script and a Windows prebuild (its header).
  const { root } = layout({ [PREBUILD]: 'pe-x64' });
  for (const file of ['scripts/install.js', 'lib/locate.js']) {
    fs.mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
    fs.copyFileSync(path.join(repo, file), path.join(root, file));
  }
  const host = `${process.platform}-${process.arch}`;
  const nothingToBuild = (target) => [0, `hello-addon: installing for ${target} on ${host}: the prebuilt ` +
    `${path.join('prebuilds', 'win32-x64', 'hello-addon.napi.node')} is the module there; nothing to build`];
  const cannot = (target) => [1, `hello-addon: no prebuilt module for ${target} in this package, and it cannot ` +
    `be built here on ${host}: install on a ${target} machine (or run \`npm rebuild hello-addon\` there)`];
  const cases = [
    // npm install --os=win32 --cpu=x64
    [{ npm_config_os: 'win32', npm_config_cpu: 'x64' }, nothingToBuild('win32-x64')],
    // as tools that rebuild an app's native dependencies for a target set them
    [{ npm_config_platform: 'win32', npm_config_arch: 'x64' }, nothingToBuild('win32-x64')],
    // npm's own settings first
    [{ npm_config_os: 'win32', npm_config_cpu: 'x64', npm_config_platform: 'linux', npm_config_arch: 'arm64' },
      nothingToBuild('win32-x64')],
    [{ npm_config_platform: 'win32', npm_config_arch: 'arm64' }, cannot('win32-arm64')],
    [{ npm_config_cpu: process.arch === 'arm64' ? 'x64' : 'arm64' },
      cannot(`${process.platform}-${process.arch === 'arm64' ? 'x64' : 'arm64'}`)],
  ];
  const env = { ...process.env };
  for (const name of Object.keys(env)) if (/^npm_config_/i.test(name)) delete env[name];
  for (const [settings, [status, line]] of cases) {
    const run = spawnSync(process.execPath, [path.join(root, 'scripts', 'install.js')],
      { encoding: 'utf8', env: { ...env, ...settings } });
    assert.deepEqual([run.status, `${run.stdout}${run.stderr}`], [status, `${line}\n`], JSON.stringify(settings));
  }
  assert.ok(!fs.existsSync(path.join(root, 'build')), 'nothing was built');
});
