'use strict';
// The packed package as its consumers get it: npm pack of this checkout (its
// prepack makes the Windows module), installed into fresh folders on this
// Linux machine for Windows (as an app's CI does: npm's --os/--cpu, install
// script on or off, optional dependencies kept or not) and loaded by the
// Windows Node.js under Wine, and for Linux (built from source by the install
// script); then packed into an Electron app.asar with @electron/asar and run
// from the archive. Needs the cross compiler, Wine and the npm registry (or
// npm's cache); `npm run test:package` runs it, and so does CI.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { checkModule } = require('../support/binary');
const { MODULES } = require('../../scripts/check-prebuilds');
const { compileConsumers } = require('../support/types');

const repo = path.join(__dirname, '..', '..');
const asarLoader = path.join(__dirname, '..', 'support', 'children', 'asar-loader.js');
const prebuildOf = (arch, name = 'hello-addon.napi.node') => `prebuilds/win32-${arch}/${name}`;
// Every module file of an architecture: the "Hello" module and its companion.
const prebuildsOf = (arch) => MODULES.map((m) => prebuildOf(arch, m.prebuild));
// What the package ships (scripts/build-windows.sh --pack).
const ARCHS = ['x64', 'ia32', 'arm64'];
// The oldest Node.js that package.json's "engines" admits; the prebuild is
// loaded in it too.
const OLDEST_WINDOWS_NODE = '18.20.8';
const { PACKAGE: NAMES } = require('../../lib/names');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-consumer-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

// Nothing of the checkout's own set-up may reach the consumers.
const env = { ...process.env };
for (const name of ['PREBUILDS_ONLY', 'HELLO_ADDON_PATH', 'HELLO_ADDON_PREBUILD', 'HELLO_STANDIN_ROOT']) delete env[name];
for (const name of Object.keys(env)) if (/^npm_/i.test(name)) delete env[name];

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', env, timeout: 900000, maxBuffer: 64 << 20, ...options });
  assert.equal(result.status, 0, `${command} ${args.join(' ')}:\n${result.stdout}\n${result.stderr}`);
  return result.stdout;
}

function du(dir) {
  let bytes = 0;
  let files = 0;
  const walk = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, entry.name);
      if (entry.isDirectory()) walk(p);
      else if (entry.isFile()) { bytes += fs.statSync(p).size; files++; }
    }
  };
  walk(dir);
  return { bytes, files };
}

const kib = (bytes) => `${(bytes / 1024).toFixed(0)} KiB`;

// A consumer folder with the tarball installed by npm with the given options;
// what npm printed is kept in installOutput.
const installOutput = {};
function consumer(name, ...npmOptions) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: `hello-${name}`, private: true }));
  installOutput[name] = run('npm', ['install', tarball(), '--no-audit', '--no-fund', '--loglevel=warn', ...npmOptions],
    { cwd: dir });
  return dir;
}

// Each check prints one JSON line: what the package gives and how a query and
// an install promise answered.
const check = `
import { createRequire } from 'node:module';
import * as namespace from 'hello-addon';
import { getAllAppList, getDiskCapacity, installApp } from 'hello-addon';
import { getAllAppList as listOffThread, getDeviceId as idOffThread } from 'hello-addon/promises';
const require = createRequire(import.meta.url);
const hello = require('hello-addon');
// The module files this process has loaded, as the system lists them.
const loaded = process.report.getReport().sharedObjects.filter((file) => file.endsWith('.node'));
const install = await installApp(process.argv[2], 'Hello Consumer Nothing');
// The live inventory, from the companion module beside the one loaded.
const watcher = hello.watchApps();
await watcher.ready;
const watched = JSON.stringify(watcher.apps()) === JSON.stringify(getAllAppList());
watcher.close();
// The promise forms' workers load the module the package loaded.
const [listed, id] = await Promise.all([listOffThread(), idOffThread()]);
const promised = JSON.stringify([listed, id]) === JSON.stringify([getAllAppList(), hello.getDeviceId()]) &&
  namespace.promises.getAllAppList === listOffThread;
console.log(JSON.stringify({
  cjs: Object.keys(hello),
  esm: Object.keys(namespace).filter((name) => name !== 'default' && name !== 'module.exports'),
  same: namespace.getAllAppList === hello.getAllAppList,
  apps: getAllAppList().map((app) => app.DisplayName),
  free: getDiskCapacity('C:'),
  deviceId: hello.getDeviceId(),
  node: process.version,
  arch: process.arch,
  install,
  promised,
  watched,
  loaded,
}));
`;

// The same, as an Electron app's main.js in CommonJS (the asar preload of
// the tests serves require(), not import).
const checkCjs = `
const hello = require('hello-addon');
const promises = require('hello-addon/promises');
// Read before any worker starts: under Wine, a report taken while workers
// run crashes the Windows Node.js.
const loaded = process.report.getReport().sharedObjects.filter((file) => file.endsWith('.node'));
(async () => {
  const install = await hello.installApp(process.env.HELLO_CHECK_MISSING, 'Hello Consumer Nothing');
  const [listed, id] = await Promise.all([promises.getAllAppList(), hello.promises.getDeviceId()]);
  console.log(JSON.stringify({
    cjs: Object.keys(hello),
    apps: hello.getAllAppList().map((app) => app.DisplayName),
    free: hello.getDiskCapacity('C:'),
    deviceId: hello.getDeviceId(),
    node: process.version,
    install,
    promised: JSON.stringify([listed, id]) === JSON.stringify([hello.getAllAppList(), hello.getDeviceId()]),
    loaded,
    entry: require.resolve('hello-addon'),
  }));
})();
`;

function lastJsonLine(output) {
  const line = output.trim().split(/\r?\n/).filter((l) => l.startsWith('{')).pop();
  assert.ok(line, `no answer in:\n${output}`);
  return JSON.parse(line);
}

function assertAnswers(answer, missing) {
  assert.deepEqual(answer.cjs, NAMES);
  if ('esm' in answer) {
    assert.deepEqual([...answer.esm].sort(), [...NAMES].sort());
    assert.equal(answer.same, true);
  }
  assert.ok(Array.isArray(answer.apps) && answer.apps.every((n) => typeof n === 'string'), String(answer.apps));
  assert.equal(typeof answer.free, 'number');
  assert.match(answer.deviceId, /^[0-9a-f-]{36}$/i, 'the machine id was read');
  assert.equal(answer.promised, true, 'the promise forms answer as the synchronous ones');
  if ('watched' in answer) assert.equal(answer.watched, true, 'watchApps gave the list getAllAppList gives');
  assert.deepEqual(answer.install, { Result: 'Fail', ErrMsg: 'Install path is not exist!', DisplayName: 'Hello Consumer Nothing' },
    `installApp(${missing})`);
  assert.equal(answer.loaded.length, 1, `one module file loaded: ${answer.loaded}`);
  [answer.loaded] = answer.loaded;
}

const missing = 'C:\\hello-consumer-missing\\setup.exe';
const prebuiltFor = (arch) =>
  new RegExp(`[\\\\/]node_modules\\\\hello-addon\\\\prebuilds\\\\win32-${arch}\\\\hello-addon\\.napi\\.node$`);
const windowsPrebuild = prebuiltFor('x64');

// The check run by the Windows Node.js under Wine in a consumer folder (the
// 32-bit one for arch ia32).
function checkUnderWine(dir, version, arch = 'x64') {
  fs.writeFileSync(path.join(dir, 'check.mjs'), check);
  // wine-node.sh runs a renamed copy of node.exe: the module binds to it
  // through its own delay-load hook.
  const out = run('bash', [path.join(repo, 'scripts', 'wine', 'wine-node.sh'), 'check.mjs', missing], {
    cwd: dir, env: { ...env, HELLO_ARCH: arch, HELLO_WINE_KILL: '1', ...(version && { HELLO_NODE_WIN_VERSION: version }) },
  });
  const answer = lastJsonLine(out);
  assertAnswers(answer, missing);
  if (version) assert.equal(answer.node, `v${version}`);
  assert.equal(answer.arch, arch);
  return answer;
}

let packed;
function tarball() {
  if (packed) return packed;
  // With its scripts: prepack makes the Windows module of this checkout's source.
  const started = Date.now();
  const out = run('npm', ['pack', '--pack-destination', work, '--loglevel=warn'], { cwd: repo });
  packed = path.join(work, out.trim().split('\n').pop().trim());
  assert.ok(fs.existsSync(packed), `${packed} from:\n${out}`);
  for (const file of ARCHS.flatMap(prebuildsOf)) {
    const made = fs.statSync(path.join(repo, file)).mtimeMs;
    assert.ok(made >= started - 2000, `npm pack made ${file} anew`);
  }
  return packed;
}

test('npm pack makes the stripped Windows modules and ships them with the sources, and nothing else built', (t) => {
  const files = run('tar', ['-tzf', tarball()]).split('\n').filter(Boolean).map((f) => f.replace(/^package\//, ''));
  for (const needed of ['index.js', 'index.d.ts', 'LICENSE', 'CMakeLists.txt', 'scripts/install.js']) {
    assert.ok(files.includes(needed), `${needed} is packed`);
  }
  assert.deepEqual(files.filter((f) => f.endsWith('.node') || f.endsWith('.exe') || f.endsWith('.log') ||
    /^(build|test|node_modules)/.test(f)).sort(), ARCHS.flatMap(prebuildsOf).sort());
  t.diagnostic(`tarball ${kib(fs.statSync(tarball()).size)}, ${files.length} files`);
});

test('each packed prebuild is its architecture\'s Windows module, stripped, exporting only the registration entries, ' +
  'binding "node.exe" lazily by names that node.exe exports', (t) => {
  const dir = path.join(work, 'unpacked');
  fs.mkdirSync(dir);
  run('tar', ['-xzf', tarball(), '-C', dir]);
  const symbols = { x64: 'build-win', ia32: 'build-win-ia32' };
  for (const arch of ARCHS) {
    const nodeExe = run('bash', [path.join(repo, 'scripts', 'wine', 'fetch-node-win.sh')], { env: { ...env, HELLO_ARCH: arch } }).trim();
    for (const { prebuild, built } of MODULES) {
      const file = path.join(dir, 'package', prebuildOf(arch, prebuild));
      const { broken, delayImports } = checkModule(file, arch, { nodeExe });
      assert.deepEqual(broken, [], `${prebuildOf(arch, prebuild)} against ${nodeExe}`);
      assert.ok(fs.statSync(file).size < 0.6 * 1024 * 1024, `${arch} ${prebuild}: under 0.6 MiB, as the README says`);
      const symbolsFile = symbols[arch] && path.join(repo, symbols[arch], 'Release', built);
      t.diagnostic(`${arch} ${prebuild}: ${kib(fs.statSync(file).size)} stripped` +
        (symbolsFile ? `; with symbols (${symbols[arch]}, not packed) ${kib(fs.statSync(symbolsFile).size)}` : '') +
        `; ${delayImports.length} Node-API names delay-loaded`);
    }
  }
});

const npmWindows = ['--os=win32', '--cpu=x64', '--omit=dev'];
const host = `${process.platform}-${process.arch}`;
const sizes = (dir) => {
  const modules = path.join(dir, 'node_modules');
  const packages = fs.readdirSync(modules).filter((n) => !n.startsWith('.'))
    .flatMap((n) => (n.startsWith('@') ? fs.readdirSync(path.join(modules, n)).map((s) => `${n}/${s}`) : [n]));
  const { bytes, files } = du(modules);
  return { packages: packages.length, files, bytes };
};

test('installed on Linux for Windows, with its install script, with and without optional dependencies, the tree loads in the Windows Node.js', (t) => {
  for (const [name, options] of [['windows-optional', []], ['windows', ['--omit=optional']]]) {
    const dir = consumer(name, ...npmWindows, ...options, '--foreground-scripts');
    const installed = path.join(dir, 'node_modules', 'hello-addon');
    assert.ok(installOutput[name].split('\n').includes(`hello-addon: installing for win32-x64 on ${host}: the prebuilt ` +
      'prebuilds/win32-x64/hello-addon.napi.node is the module there; nothing to build'), installOutput[name]);
    assert.ok(!fs.existsSync(path.join(installed, 'build')), 'nothing was built for Linux');
    const answer = checkUnderWine(dir);
    assert.match(answer.loaded, windowsPrebuild);
    assert.ok(answer.free > 0, `free MiB on C: ${answer.free}`);
    const { packages, files, bytes } = sizes(dir);
    t.diagnostic(`${npmWindows.join(' ')} ${options.join(' ')}: ${packages} packages, ${files} files, ${kib(bytes)}; ` +
      `Windows Node.js ${answer.node} loaded ${answer.loaded}: ${answer.cjs.length} functions, ` +
      `${answer.apps.length} applications, installApp answered ${answer.install.Result}`);
  }
  // The production tree that the prebuild needs is the package alone.
  assert.deepEqual(fs.readdirSync(path.join(work, 'windows', 'node_modules')).filter((n) => !n.startsWith('.')),
    ['hello-addon']);
  assert.ok(sizes(path.join(work, 'windows')).bytes < 4 * 1024 * 1024, 'under 4 MiB, as the README says');
});

test('with install scripts blocked, a Windows consumer loads the prebuild, in the oldest Node.js that "engines" admits too', (t) => {
  const dir = consumer('windows-no-scripts', ...npmWindows, '--omit=optional', '--ignore-scripts');
  assert.equal(require(path.join(repo, 'package.json')).engines.node, `>=${OLDEST_WINDOWS_NODE.split('.')[0]}`);
  for (const version of [undefined, OLDEST_WINDOWS_NODE]) {
    const answer = checkUnderWine(dir, version);
    assert.match(answer.loaded, windowsPrebuild);
    t.diagnostic(`Windows Node.js ${answer.node} loaded ${answer.loaded}`);
  }
});

// A consumer installed for another Windows architecture gets every prebuild
// the package ships, and the package's loader picks that architecture's.
function windowsConsumer(arch) {
  const dir = consumer(`windows-${arch}`, '--os=win32', `--cpu=${arch}`, '--omit=dev', '--omit=optional',
    '--foreground-scripts');
  const installed = path.join(dir, 'node_modules', 'hello-addon');
  assert.ok(installOutput[`windows-${arch}`].split('\n').includes(`hello-addon: installing for win32-${arch} on ${host}: ` +
    `the prebuilt ${prebuildOf(arch)} is the module there; nothing to build`), installOutput[`windows-${arch}`]);
  for (const file of ARCHS.flatMap(prebuildsOf)) assert.ok(fs.existsSync(path.join(installed, file)), `${file} installed`);
  const { locate } = require(path.join(installed, 'lib', 'locate.js'));
  assert.equal(locate(installed, { env: {}, platform: 'win32', arch }), path.join(installed, prebuildOf(arch)));
  return dir;
}

test('installed for Windows ia32, the 32-bit Windows Node.js loads the 32-bit module and it answers', (t) => {
  const answer = checkUnderWine(windowsConsumer('ia32'), undefined, 'ia32');
  assert.match(answer.loaded, prebuiltFor('ia32'));
  t.diagnostic(`32-bit Windows Node.js ${answer.node} loaded ${answer.loaded}: ${answer.cjs.length} functions, ` +
    `${answer.apps.length} applications, installApp answered ${answer.install.Result}`);
});

test('installed for Windows arm64, the package picks the ARM64 module', () => {
  windowsConsumer('arm64');
});

test('an install for a target with no prebuild that cannot be built here fails, saying so in one line', () => {
  const dir = path.join(work, 'other-cpu');
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'hello-other-cpu', private: true }));
  const other = `${process.platform}-${process.arch === 'arm64' ? 'x64' : 'arm64'}`;
  const result = spawnSync('npm', ['install', tarball(), '--no-audit', '--no-fund', '--loglevel=warn',
    `--cpu=${other.split('-')[1]}`,
    '--omit=dev', '--foreground-scripts'], { cwd: dir, encoding: 'utf8', env, timeout: 900000 });
  assert.notEqual(result.status, 0, 'the install failed');
  const said = `${result.stdout}\n${result.stderr}`.split('\n').filter((line) => line.startsWith('hello-addon:'));
  assert.deepEqual(said, [`hello-addon: no prebuilt module for ${other} in this package, and it cannot be built ` +
    `here on ${host}: install on a ${other} machine (or run \`npm rebuild hello-addon\` there)`]);
});

test('installed on Linux with install scripts blocked, loading it says what was tried and what to do', () => {
  const dir = consumer('linux-no-scripts', '--omit=dev', '--omit=optional', '--ignore-scripts');
  const installed = path.join(dir, 'node_modules', 'hello-addon');
  const result = spawnSync(process.execPath, ['-e', `
    try { require('hello-addon'); } catch (error) { console.log(JSON.stringify({ code: error.code, tried: error.tried, message: error.message })); }
  `], { cwd: dir, encoding: 'utf8', env });
  const error = lastJsonLine(result.stdout);
  const target = `${process.platform}-${process.arch}`;
  assert.equal(error.code, 'HELLO_ADDON_NOT_FOUND');
  assert.deepEqual(error.tried, [path.join(installed, 'build', 'Release', 'addon.node'),
    path.join(installed, 'build', 'Debug', 'addon.node'), path.join(installed, 'prebuilds', target)]);
  assert.match(error.message, new RegExp(`^hello-addon: no native module for ${target} was found\\. Tried:\\n`));
  assert.ok(error.message.includes(`\nWhat to do: the package has prebuilt modules for ${ARCHS.map((a) => `win32-${a}`).sort().join(', ')}; `),
    error.message);
  assert.match(error.message, /; elsewhere its install script builds one \(run `npm rebuild hello-addon` on the machine that runs it, with install scripts allowed, CMake and a C\+\+17 compiler\)/);
});

test('a Linux consumer installs it with its scripts: built from source in a flat tree, it loads and type-checks', (t) => {
  const dir = consumer('linux');
  const installed = path.join(dir, 'node_modules', 'hello-addon');
  assert.ok(!fs.existsSync(path.join(installed, 'node_modules')), 'the tree is flat');
  assert.ok(fs.existsSync(path.join(installed, 'build', 'Release', 'addon.node')), 'the install script built the module');

  fs.writeFileSync(path.join(dir, 'check.mjs'), check);
  const answer = lastJsonLine(run(process.execPath, ['check.mjs', missing], {
    cwd: dir, env: { ...env, HELLO_STANDIN_ROOT: path.join(installed, 'examples', 'sample-machine') },
  }));
  assertAnswers(answer, missing);
  assert.equal(answer.loaded, path.join(installed, 'build', 'Release', 'addon.node'));
  assert.deepEqual(answer.apps,
    ['NoteLeaf', 'Terminal Plus', 'Pixel Forge Studio', 'Old Reader (32-bit)', 'Sample Runtime 2015 x86']);

  for (const { config, status, output } of compileConsumers(dir)) assert.equal(status, 0, `${config}: ${output}`);

  // The inventory command, through the bin entry npm linked, prints JSON alone.
  const inventory = JSON.parse(run(path.join(dir, 'node_modules', '.bin', 'hello-addon-inventory'), ['--json'], { cwd: dir }));
  assert.equal(inventory.productName, 'Sample Desktop 5000');
  t.diagnostic(`loaded ${answer.loaded}; the declarations compile as installed (CommonJS and ES module consumers); ` +
    'hello-addon-inventory --json printed clean JSON');
});

test('that Linux tree, built from source, is loaded by the Windows Node.js too: the Linux build does not shadow the prebuild', (t) => {
  // As when an app installs on Linux and packages the tree for Windows.
  const dir = path.join(work, 'linux');
  assert.ok(fs.existsSync(path.join(dir, 'node_modules', 'hello-addon', 'build', 'Release', 'addon.node')));
  const answer = checkUnderWine(dir);
  assert.match(answer.loaded, windowsPrebuild);
  t.diagnostic(`Windows Node.js ${answer.node} passed over build/Release and loaded ${answer.loaded}`);
});

// An Electron app's resources folder: the consumer's tree (with a main.js)
// packed into app.asar by @electron/asar, its .node files unpacked.
let asarTool;
function packApp(name, from) {
  if (!asarTool) {
    asarTool = path.join(work, 'asar-tool');
    fs.mkdirSync(asarTool);
    fs.writeFileSync(path.join(asarTool, 'package.json'), JSON.stringify({ name: 'hello-asar-tool', private: true }));
    run('npm', ['install', '@electron/asar@^3.4.1', '--no-audit', '--no-fund', '--loglevel=warn'], { cwd: asarTool });
  }
  const app = path.join(work, name, 'app');
  fs.mkdirSync(app, { recursive: true });
  fs.cpSync(path.join(from, 'node_modules'), path.join(app, 'node_modules'), { recursive: true });
  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: `hello-${name}`, main: 'main.js' }));
  fs.writeFileSync(path.join(app, 'main.js'), checkCjs);
  const resources = path.join(work, name, 'resources');
  fs.mkdirSync(resources);
  run(process.execPath, [path.join(asarTool, 'node_modules', '@electron', 'asar', 'bin', 'asar.js'), 'pack', app,
    path.join(resources, 'app.asar'), '--unpack', '*.node']);
  fs.rmSync(app, { recursive: true });
  // The JavaScript is in the archive only; the module files beside it.
  const unpacked = du(path.join(resources, 'app.asar.unpacked'));
  assert.ok(unpacked.files >= 1 && fs.statSync(path.join(resources, 'app.asar')).isFile());
  return resources;
}

test('packed into an Electron app.asar, its .node unpacked, the package runs from the archive: the module and the promise forms\' workers are loaded from app.asar.unpacked', (t) => {
  const runFromArchive = (resources, command, prefix, toPath) => lastJsonLine(run(command, [...prefix,
    '-r', toPath(asarLoader), '-e', 'require(process.argv[1])', toPath(path.join(resources, 'app.asar', 'main.js'))], {
    cwd: resources,
    env: { ...env, HELLO_CHECK_MISSING: missing, HELLO_WINE_KILL: '1',
      HELLO_ASAR_MODULE: toPath(path.join(asarTool, 'node_modules', '@electron', 'asar')),
      HELLO_STANDIN_ROOT: path.join(work, 'linux', 'node_modules', 'hello-addon', 'examples', 'sample-machine') },
  }));
  const linux = packApp('electron-linux', path.join(work, 'linux'));
  const onLinux = runFromArchive(linux, process.execPath, [], (p) => p);
  assertAnswers(onLinux, missing);
  assert.equal(onLinux.entry, path.join(linux, 'app.asar', 'node_modules', 'hello-addon', 'index.js'));
  assert.equal(onLinux.loaded, path.join(linux, 'app.asar.unpacked', 'node_modules', 'hello-addon', 'build', 'Release', 'addon.node'));

  const windows = packApp('electron-windows', path.join(work, 'windows'));
  const winPath = (p) => `Z:${p.replace(/\//g, '\\')}`;
  const onWindows = runFromArchive(windows, 'bash', [path.join(repo, 'scripts', 'wine', 'wine-node.sh')], winPath);
  assertAnswers(onWindows, missing);
  assert.equal(onWindows.entry, winPath(path.join(windows, 'app.asar', 'node_modules', 'hello-addon', 'index.js')));
  assert.ok(onWindows.loaded.endsWith(winPath(path.join(windows, 'app.asar.unpacked', 'node_modules', 'hello-addon',
    'prebuilds', 'win32-x64', 'hello-addon.napi.node'))), onWindows.loaded);
  t.diagnostic(`from ${onLinux.entry}: loaded ${onLinux.loaded}; under Wine from ${onWindows.entry}: loaded ${onWindows.loaded}`);
});

test('the mingw-w64 cross build runs from the installed, flat consumer tree', (t) => {
  const dir = path.join(work, 'linux');
  const installed = path.join(dir, 'node_modules', 'hello-addon');
  assert.ok(fs.existsSync(installed), 'the Linux consumer was installed');
  const build = path.join(work, 'cross');
  const configured = run('cmake', ['-S', installed, '-B', build, '-DCMAKE_BUILD_TYPE=Release',
    `-DCMAKE_TOOLCHAIN_FILE=${path.join(installed, 'cmake', 'mingw-w64-x86_64.cmake')}`]);
  // The definition file and headers come from the consumer's own node_modules.
  const def = path.join(dir, 'node_modules', 'node-api-headers', 'def', 'node_api.def');
  assert.ok(configured.includes(`Node-API definitions: ${def}`), configured);
  assert.ok(configured.includes(path.join(dir, 'node_modules', 'node-addon-api')), configured);
  run('cmake', ['--build', build, '--parallel', String(os.availableParallelism())]);
  for (const { built } of MODULES) {
    const file = path.join(build, built);
    assert.deepEqual(checkModule(file, 'x64', { stripped: false }).broken, [], file);
    t.diagnostic(`cross-built ${file} (${kib(fs.statSync(file).size)}) with ${def}`);
  }
});
