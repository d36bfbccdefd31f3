'use strict';
// The packed package as its consumers get it: npm pack of this checkout (its
// prepack makes the Windows module), installed into fresh folders as a Windows
// consumer does (no compiler, no install script) and loaded by the Windows
// Node.js under Wine, and as a Linux consumer does (built from source by the
// install script). Needs the cross compiler, Wine and the npm registry (or
// npm's cache); `npm run test:package` runs it, and so does CI.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { checkModule } = require('../support/binary');
const { compileConsumers } = require('../support/types');

const repo = path.join(__dirname, '..', '..');
const prebuildOf = (arch) => `prebuilds/win32-${arch}/hello-addon.napi.node`;
const prebuild = prebuildOf('x64');
// What the package ships: arm64 comes from the Zig route's script, and joins
// (then required) once that script is in the tree; scripts/build-windows.sh
// --pack decides the same way.
const zigRoute = fs.existsSync(path.join(repo, 'scripts', 'build-zig.sh'));
const ARCHS = ['x64', 'ia32', ...(zigRoute ? ['arm64'] : [])];
const noArm64 = zigRoute ? false : 'no arm64 prebuild in this tree: scripts/build-zig.sh (the Zig route) is not here';
// The oldest Node.js that package.json's "engines" admits; the prebuild is
// loaded in it too.
const OLDEST_WINDOWS_NODE = '18.20.8';
const NAMES = [
  'runInstallAsyncWorker', 'runUninstallAsyncWorker', 'getDiskCapacity', 'getDeviceId',
  'getAppVersion', 'getMultiAppInfo', 'getAllAppList', 'getAppsFolderInfo', 'getProductName',
  'startApp', 'initLogger', 'setComposition', 'installApp', 'uninstallApp', 'promises',
];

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

// A consumer folder with the tarball installed by npm with the given options.
function consumer(name, ...npmOptions) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: `hello-${name}`, private: true }));
  run('npm', ['install', tarball(), '--no-audit', '--no-fund', '--loglevel=warn', ...npmOptions], { cwd: dir });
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
const loaded = require('node-gyp-build').resolve(require('node:path').dirname(require.resolve('hello-addon')));
const install = await installApp(process.argv[2], 'Hello Consumer Nothing');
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
  loaded,
}));
`;

function lastJsonLine(output) {
  const line = output.trim().split(/\r?\n/).filter((l) => l.startsWith('{')).pop();
  assert.ok(line, `no answer in:\n${output}`);
  return JSON.parse(line);
}

function assertAnswers(answer, missing) {
  assert.deepEqual(answer.cjs, NAMES);
  assert.deepEqual([...answer.esm].sort(), [...NAMES].sort());
  assert.equal(answer.same, true);
  assert.ok(Array.isArray(answer.apps) && answer.apps.every((n) => typeof n === 'string'), String(answer.apps));
  assert.equal(typeof answer.free, 'number');
  assert.match(answer.deviceId, /^[0-9a-f-]{36}$/i, 'the machine id was read');
  assert.equal(answer.promised, true, 'the promise forms answer as the synchronous ones');
  assert.deepEqual(answer.install, { Result: 'Fail', ErrMsg: 'Install path is not exist!', DisplayName: 'Hello Consumer Nothing' },
    `installApp(${missing})`);
}

let packed;
function tarball() {
  if (packed) return packed;
  // With its scripts: prepack makes the Windows module of this checkout's source.
  const started = Date.now();
  const out = run('npm', ['pack', '--pack-destination', work, '--loglevel=warn'], { cwd: repo });
  packed = path.join(work, out.trim().split('\n').pop().trim());
  assert.ok(fs.existsSync(packed), `${packed} from:\n${out}`);
  for (const arch of ARCHS) {
    const made = fs.statSync(path.join(repo, prebuildOf(arch))).mtimeMs;
    assert.ok(made >= started - 2000, `npm pack made the ${arch} prebuild anew`);
  }
  return packed;
}

test('npm pack makes the stripped Windows modules and ships them with the sources, and nothing else built', (t) => {
  const files = run('tar', ['-tzf', tarball()]).split('\n').filter(Boolean).map((f) => f.replace(/^package\//, ''));
  for (const needed of ['index.js', 'index.d.ts', 'LICENSE', 'CMakeLists.txt', 'scripts/install.js']) {
    assert.ok(files.includes(needed), `${needed} is packed`);
  }
  assert.deepEqual(files.filter((f) => f.endsWith('.node') || f.endsWith('.exe') || f.endsWith('.log') ||
    /^(build|test|node_modules)/.test(f)).sort(), ARCHS.map(prebuildOf).sort());
  t.diagnostic(`tarball ${kib(fs.statSync(tarball()).size)}, ${files.length} files`);
});

test('each packed prebuild is its architecture\'s Windows module, stripped, exporting only the registration entries, ' +
  'binding "node.exe" lazily by names that node.exe exports', (t) => {
  const dir = path.join(work, 'unpacked');
  fs.mkdirSync(dir);
  run('tar', ['-xzf', tarball(), '-C', dir]);
  const symbols = { x64: 'build-win', ia32: 'build-win-ia32' };
  for (const arch of ARCHS) {
    const file = path.join(dir, 'package', prebuildOf(arch));
    const nodeExe = run('bash', [path.join(repo, 'scripts', 'fetch-node-win.sh'), arch]).trim();
    const { broken, delayImports } = checkModule(file, arch, { nodeExe });
    assert.deepEqual(broken, [], `${prebuildOf(arch)} against ${nodeExe}`);
    const built = symbols[arch] && path.join(repo, symbols[arch], 'Release', 'addon.node');
    t.diagnostic(`${arch}: prebuild ${kib(fs.statSync(file).size)} stripped` +
      (built ? `; with symbols (${symbols[arch]}, not packed) ${kib(fs.statSync(built).size)}` : '') +
      `; ${delayImports.length} Node-API names delay-loaded`);
  }
});

test('a Windows consumer installs it with no compiler and no install script, and the Windows Node.js loads it', (t) => {
  const npmWindows = ['--os=win32', '--cpu=x64', '--ignore-scripts'];
  // What --omit=dev brings in, and the lean tree that the prebuild needs.
  const full = consumer('windows-full', ...npmWindows, '--omit=dev');
  const lean = consumer('windows', ...npmWindows, '--omit=dev', '--omit=optional');
  assert.deepEqual(fs.readdirSync(path.join(lean, 'node_modules')).filter((n) => !n.startsWith('.')).sort(),
    ['hello-addon', 'node-gyp-build']);
  assert.ok(!fs.existsSync(path.join(lean, 'node_modules', 'hello-addon', 'build')), 'nothing was built');
  const sizes = (dir) => {
    const modules = path.join(dir, 'node_modules');
    const packages = fs.readdirSync(modules).filter((n) => !n.startsWith('.'))
      .flatMap((n) => (n.startsWith('@') ? fs.readdirSync(path.join(modules, n)).map((s) => `${n}/${s}`) : [n]));
    const { bytes, files } = du(modules);
    return `${packages.length} packages, ${files} files, ${kib(bytes)}`;
  };
  t.diagnostic(`--omit=dev: ${sizes(full)}`);
  t.diagnostic(`--omit=dev --omit=optional: ${sizes(lean)}`);

  assert.equal(require(path.join(repo, 'package.json')).engines.node, `>=${OLDEST_WINDOWS_NODE.split('.')[0]}`);
  fs.writeFileSync(path.join(lean, 'check.mjs'), check);
  const missing = 'C:\\hello-consumer-missing\\setup.exe';
  // The Windows Node.js of the host's major version, and the oldest that
  // "engines" admits. wine-node.sh runs a renamed copy of node.exe: the module
  // binds to it through its own delay-load hook.
  for (const version of [undefined, OLDEST_WINDOWS_NODE]) {
    const out = run('bash', [path.join(repo, 'scripts', 'wine-node.sh'), 'check.mjs', missing], {
      cwd: lean, env: { ...env, HELLO_WINE_KILL: '1', ...(version && { HELLO_NODE_WIN_VERSION: version }) },
    });
    const answer = lastJsonLine(out);
    assertAnswers(answer, missing);
    if (version) assert.equal(answer.node, `v${version}`);
    assert.match(answer.loaded, /node_modules\\hello-addon\\prebuilds\\win32-x64\\hello-addon\.napi\.node$/);
    assert.ok(answer.free > 0, `free MiB on C: ${answer.free}`);
    t.diagnostic(`Windows Node.js ${answer.node} loaded ${answer.loaded}: ${answer.cjs.length} functions, ` +
      `${answer.apps.length} applications, installApp answered ${answer.install.Result}`);
  }
});

// A consumer installed for another Windows architecture gets that
// architecture's module, which node-gyp-build picks by the target's
// platform and architecture (npm_config_platform/_arch stand for them here).
function windowsConsumer(arch) {
  const dir = consumer(`windows-${arch}`, '--os=win32', `--cpu=${arch}`, '--ignore-scripts', '--omit=dev', '--omit=optional');
  const installed = path.join(dir, 'node_modules', 'hello-addon');
  for (const other of ['x64', 'ia32', 'arm64']) {
    assert.equal(fs.existsSync(path.join(installed, prebuildOf(other))), ARCHS.includes(other), `${prebuildOf(other)} installed`);
  }
  const picked = run(process.execPath, ['-p', 'require("node-gyp-build").resolve(process.argv[1])', installed], {
    cwd: dir, env: { ...env, npm_config_platform: 'win32', npm_config_arch: arch, PREBUILDS_ONLY: '1' },
  }).trim();
  assert.equal(picked, path.join(installed, prebuildOf(arch)));
  return dir;
}

test('a Windows ia32 consumer gets the 32-bit module, and the 32-bit Windows Node.js loads it and answers', (t) => {
  const dir = windowsConsumer('ia32');
  fs.writeFileSync(path.join(dir, 'check.mjs'), check);
  const missing = 'C:\\hello-consumer-missing\\setup.exe';
  const out = run('bash', [path.join(repo, 'scripts', 'wine-node.sh'), 'check.mjs', missing], {
    cwd: dir, env: { ...env, HELLO_WIN_ARCH: 'ia32', HELLO_WINE_KILL: '1' },
  });
  const answer = lastJsonLine(out);
  assertAnswers(answer, missing);
  assert.match(answer.loaded, /node_modules\\hello-addon\\prebuilds\\win32-ia32\\hello-addon\.napi\.node$/);
  assert.equal(answer.arch, 'ia32');
  t.diagnostic(`32-bit Windows Node.js ${answer.node} loaded ${answer.loaded}: ${answer.cjs.length} functions, ` +
    `${answer.apps.length} applications, installApp answered ${answer.install.Result}`);
});

test('a Windows arm64 consumer gets the ARM64 module', { skip: noArm64 }, () => {
  windowsConsumer('arm64');
});

test('a Linux consumer installs it with its scripts: built from source in a flat tree, it loads and type-checks', (t) => {
  const dir = consumer('linux');
  const installed = path.join(dir, 'node_modules', 'hello-addon');
  assert.ok(!fs.existsSync(path.join(installed, 'node_modules')), 'the tree is flat');
  assert.ok(fs.existsSync(path.join(installed, 'build', 'Release', 'addon.node')), 'the install script built the module');

  fs.writeFileSync(path.join(dir, 'check.mjs'), check);
  const missing = 'C:\\hello-consumer-missing\\setup.exe';
  const answer = lastJsonLine(run(process.execPath, ['check.mjs', missing], {
    cwd: dir, env: { ...env, HELLO_STANDIN_ROOT: path.join(installed, 'examples', 'sample-machine') },
  }));
  assertAnswers(answer, missing);
  assert.equal(answer.loaded, path.join(installed, 'build', 'Release', 'addon.node'));
  assert.deepEqual(answer.apps,
    ['NoteLeaf', 'Terminal Plus', 'Pixel Forge Studio', 'Old Reader (32-bit)', 'Sample Runtime 2015 x86']);

  for (const { config, status, output } of compileConsumers(dir)) assert.equal(status, 0, `${config}: ${output}`);
  t.diagnostic(`loaded ${answer.loaded}; the declarations compile as installed (CommonJS and ES module consumers)`);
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
  const file = path.join(build, 'addon.node');
  assert.deepEqual(checkModule(file, 'x64', { stripped: false }).broken, []);
  t.diagnostic(`cross-built ${file} (${kib(fs.statSync(file).size)}) with ${def}`);
});
