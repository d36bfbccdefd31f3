'use strict';
// What the package tests share: the release as scripts/release/pack.js lays
// it out, consumer folders installed by npm, the check a consumer runs (on
// Linux, or in the Windows Node.js under Wine) and what its answer must be.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { PACKAGE: NAMES } = require('../../lib/names');

const repo = path.join(__dirname, '..', '..');

// Nothing of the checkout's own set-up may reach the consumers.
const env = { ...process.env };
for (const name of ['PREBUILDS_ONLY', 'HELLO_ADDON_PATH', 'HELLO_ADDON_PREBUILD', 'HELLO_STANDIN_ROOT']) delete env[name];
for (const name of Object.keys(env)) if (/^npm_/i.test(name)) delete env[name];

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', env, timeout: 900000, maxBuffer: 64 << 20, ...options });
  assert.equal(result.status, 0, `${command} ${args.join(' ')}:\n${result.stdout}\n${result.stderr}`);
  return result.stdout;
}

// Bytes and files below a folder.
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

// The packages of a consumer's node_modules and what they weigh.
function tree(dir) {
  const modules = path.join(dir, 'node_modules');
  const packages = fs.readdirSync(modules).filter((n) => !n.startsWith('.'))
    .flatMap((n) => (n.startsWith('@') ? fs.readdirSync(path.join(modules, n)).map((s) => `${n}/${s}`) : [n])).sort();
  return { packages, ...du(modules) };
}

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// The release laid out into `out` by the project's own script, from this
// checkout's builds; { out, tarballs: { name: file }, sums: { path: hash } }.
function release(out, ...options) {
  const spawnOptions = typeof options[options.length - 1] === 'object' ? options.pop() : {};
  run(process.execPath, [path.join(repo, 'scripts', 'release', 'pack.js'), '--out', out, ...options], { cwd: repo, ...spawnOptions });
  const tarballs = {};
  for (const file of fs.readdirSync(out).filter((f) => f.endsWith('.tgz'))) {
    tarballs[file.replace(/-\d+\.\d+\.\d+.*\.tgz$/, '')] = path.join(out, file);
  }
  const sums = {};
  for (const line of fs.readFileSync(path.join(out, 'SHA256SUMS'), 'utf8').trim().split('\n')) {
    const [hash, file] = line.split(/ {2}/);
    sums[file] = hash;
  }
  return { out, tarballs, sums };
}

// A consumer folder; npm installs into it with the given arguments, and its
// output and the time it took are kept.
function consumer(work, name, args, options = {}) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: `hello-${name}`, private: true }));
  const started = process.hrtime.bigint();
  const output = run('npm', ['install', '--no-audit', '--no-fund', '--loglevel=warn', ...args], { cwd: dir, ...options });
  return { dir, output, seconds: Number(process.hrtime.bigint() - started) / 1e9 };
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
// The promise forms run on the companion module beside the one loaded.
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
// Read as soon as the package has loaded, before any call: what its load
// opened.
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

const missing = 'C:\\hello-consumer-missing\\setup.exe';

function assertAnswers(answer) {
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
  // The two Node-API modules, the companion beside the main one, and no
  // other copy; on Linux the stand-in they load too, from beside them.
  const isStandin = (file) => path.basename(file) === 'hello-standin.node';
  const modules = answer.loaded.filter((file) => !isStandin(file));
  const onWindows = modules.some((file) => /^[A-Za-z]:\\/.test(file));
  const paths = onWindows ? path.win32 : path.posix;
  assert.deepEqual(modules.map((file) => paths.basename(file)).sort(), ['hello-addon.napi.node', 'hello-apps.napi.node'],
    `the main module and its companion loaded, once each: ${answer.loaded}`);
  const main = modules.find((file) => paths.basename(file) === 'hello-addon.napi.node');
  assert.equal(paths.dirname(modules.find((file) => file !== main)), paths.dirname(main), String(answer.loaded));
  assert.deepEqual(answer.loaded.filter(isStandin), onWindows ? [] : [path.join(path.dirname(main), 'hello-standin.node')],
    String(answer.loaded));
  answer.loaded = main;
}

const winPath = (p) => `Z:${p.replace(/\//g, '\\')}`;

// The Windows Node.js under Wine (scripts/wine/wine-node.sh), one run at a time
// across the package test files, which node --test runs side by side: each
// run ends its Wine server (HELLO_WINE_KILL), which would end another's.
const wineLock = path.join(os.tmpdir(), `hello-package-wine-${crypto.createHash('sha256')
  .update(process.env.HELLO_WINEPREFIX || 'default').digest('hex').slice(0, 12)}.lock`);
function wineNode(args, options = {}) {
  return run('flock', ['-w', '1800', wineLock, 'bash', path.join(repo, 'scripts', 'wine', 'wine-node.sh'), ...args],
    { ...options, env: { ...env, HELLO_WINE_KILL: '1', ...options.env } });
}

// The check run by the Windows Node.js under Wine in a consumer folder (the
// 32-bit one for arch ia32); extra names more of the environment.
function checkUnderWine(dir, { version, arch = 'x64', extra = {} } = {}) {
  fs.writeFileSync(path.join(dir, 'check.mjs'), check);
  // wine-node.sh runs a renamed copy of node.exe: the module binds to it
  // through its own delay-load hook.
  const out = wineNode(['check.mjs', missing], {
    cwd: dir, env: { ...env, HELLO_ARCH: arch, ...(version && { HELLO_NODE_WIN_VERSION: version }), ...extra },
  });
  const answer = lastJsonLine(out);
  assertAnswers(answer);
  if (version) assert.equal(answer.node, `v${version}`);
  assert.equal(answer.arch, arch);
  return answer;
}

// Where a consumer's tree has a target's module, as the Windows Node.js names it.
const loadedFrom = (dir, target) => new RegExp(`${winPath(path.join(dir, 'node_modules', `hello-addon-${target}`,
  'hello-addon.napi.node')).replace(/[\\.]/g, '\\$&')}$`, 'i');

module.exports = {
  repo, env, run, du, kib, tree, sha256, release, consumer, check, checkCjs, lastJsonLine, missing, assertAnswers,
  checkUnderWine, wineNode, winPath, loadedFrom, NAMES,
};
