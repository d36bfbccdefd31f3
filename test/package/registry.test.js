'use strict';
// The release as an app gets it from a registry: this checkout's modules laid
// out by scripts/release/pack.js, published with npm publish (through
// scripts/release/publish.js) to a private registry on 127.0.0.1, and
// installed from it into fresh consumer folders on this Linux machine for
// each target npm's --os/--cpu name; the Windows trees loaded by the Windows
// Node.js under Wine (x64 and ia32), the Linux tree by this Node.js, both
// packed into an Electron app.asar too. Each install is done once and its
// tree reused. Needs the builds (npm ci, npm run build:windows -- --pack),
// Wine, and the npm registry or npm's cache for verdaccio.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const {
  repo, env, run, du, kib, tree, sha256, release, consumer, check, checkCjs, lastJsonLine, missing, assertAnswers,
  checkUnderWine, wineNode, winPath, loadedFrom,
} = require('./support');
const { startRegistry, VERDACCIO } = require('./registry-server');
const { compileConsumers } = require('../support/types');

const { version } = require(path.join(repo, 'package.json'));
const TARGETS = ['win32-x64', 'win32-ia32', 'win32-arm64', 'linux-x64'];
const BUILD_TOOLS = ['cmake-js', 'node-addon-api', 'node-api-headers'];
const MiB = 1024 * 1024;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-registry-'));
let registry;
let laid;
test.before(async () => {
  laid = release(path.join(work, 'release'));
  registry = await startRegistry(work);
});
test.after(() => {
  registry?.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

// npm, against the private registry only, with a cache of this run's own.
const npm = () => ['--userconfig', registry.npmrc, '--cache', path.join(work, 'npm-cache')];
const installs = {};
function install(name, ...args) {
  if (!installs[name]) installs[name] = consumer(work, name, ['hello-addon', ...npm(), ...args]);
  return installs[name];
}

const packageOf = (target) => `hello-addon-${target}`;
const hostTarget = `${process.platform}-${process.arch}`;

test('published with npm publish: the platform packages, then the main one, which lists them at its version', (t) => {
  const started = Date.now();
  run(process.execPath, [path.join(repo, 'scripts', 'release', 'publish.js'), '--dir', laid.out, ...npm(), '--loglevel=warn']);
  t.diagnostic(`verdaccio ${VERDACCIO} on ${registry.url}: 5 packages published in ${Date.now() - started} ms`);
  const view = (name, field) => JSON.parse(run('npm', ['view', name, field, '--json', ...npm()]) || 'null');
  assert.deepEqual(view('hello-addon', 'optionalDependencies'),
    Object.fromEntries(TARGETS.map((target) => [packageOf(target), version])));
  assert.equal(view('hello-addon', 'os'), null, 'the main package installs on any machine');
  assert.equal(view('hello-addon', 'scripts'), null, 'no install script');
  for (const target of TARGETS) {
    const [os_, cpu] = target.split('-');
    assert.deepEqual([view(packageOf(target), 'os'), view(packageOf(target), 'cpu')], [[os_], [cpu]], target);
  }
  assert.deepEqual(view(packageOf('linux-x64'), 'libc'), ['glibc']);
});

test('each Windows target gets the main package and its one platform package, under 1 MiB for x64, no build tool, the modules SHA256SUMS names', (t) => {
  for (const target of TARGETS.filter((t) => t.startsWith('win32-'))) {
    const [os_, cpu] = target.split('-');
    const { dir, seconds } = install(target, `--os=${os_}`, `--cpu=${cpu}`, '--omit=dev');
    const { packages, files, bytes } = tree(dir);
    assert.deepEqual(packages, ['hello-addon', packageOf(target)], target);
    for (const tool of BUILD_TOOLS) assert.ok(!packages.includes(tool), `${tool} is not in the ${target} tree`);
    if (cpu === 'x64') assert.ok(bytes < MiB, `the x64 production tree is under 1 MiB: ${bytes} bytes`);
    // What npm installed is what was checksummed.
    const installed = path.join(dir, 'node_modules', packageOf(target));
    for (const name of fs.readdirSync(installed).filter((f) => f.endsWith('.node'))) {
      assert.equal(sha256(path.join(installed, name)), laid.sums[`packages/${packageOf(target)}/${name}`], `${target} ${name}`);
    }
    assert.ok(!fs.existsSync(path.join(dir, 'node_modules', 'hello-addon', 'build')), 'nothing was built');
    const { locate } = require(path.join(dir, 'node_modules', 'hello-addon', 'lib', 'locate.js'));
    assert.equal(locate(path.join(dir, 'node_modules', 'hello-addon'), { env: {}, platform: os_, arch: cpu }),
      path.join(installed, 'hello-addon.napi.node'));
    t.diagnostic(`--os=${os_} --cpu=${cpu} --omit=dev: ${packages.join(' + ')}, ${files} files, ${kib(bytes)} ` +
      `(${bytes} bytes), installed in ${seconds.toFixed(1)} s`);
  }
});

test('the x64 tree from the registry loads in the Windows Node.js and answers, the companion module included', (t) => {
  const { dir } = install('win32-x64');
  const answer = checkUnderWine(dir);
  assert.match(answer.loaded, loadedFrom(dir, 'win32-x64'));
  t.diagnostic(`Windows Node.js ${answer.node} loaded ${answer.loaded}: ${answer.cjs.length} functions, ` +
    `${answer.apps.length} applications, watchApps and installApp (${answer.install.Result}) answered`);
});

test('the ia32 tree from the registry loads in the 32-bit Windows Node.js and answers', (t) => {
  const { dir } = install('win32-ia32');
  const answer = checkUnderWine(dir, { arch: 'ia32' });
  assert.match(answer.loaded, loadedFrom(dir, 'win32-ia32'));
  t.diagnostic(`32-bit Windows Node.js ${answer.node} loaded ${answer.loaded}`);
});

test('a Linux consumer gets the stand-in build: it loads, answers, type-checks, and the inventory command writes nothing into the tree', (t) => {
  assert.equal(hostTarget, 'linux-x64', 'the Linux platform package is built for linux-x64 only');
  const { dir, seconds } = install('linux', '--omit=dev');
  const { packages, files, bytes } = tree(dir);
  assert.deepEqual(packages, ['hello-addon', packageOf('linux-x64')]);
  const installed = path.join(dir, 'node_modules', 'hello-addon');
  fs.writeFileSync(path.join(dir, 'check.mjs'), check);
  const answer = lastJsonLine(run(process.execPath, ['check.mjs', missing], {
    cwd: dir, env: { ...env, HELLO_STANDIN_ROOT: path.join(installed, 'examples', 'sample-machine') },
  }));
  assertAnswers(answer);
  assert.equal(answer.loaded, path.join(dir, 'node_modules', packageOf('linux-x64'), 'hello-addon.napi.node'));
  assert.deepEqual(answer.apps,
    ['NoteLeaf', 'Terminal Plus', 'Pixel Forge Studio', 'Old Reader (32-bit)', 'Sample Runtime 2015 x86']);
  // The declarations compile as installed (typescript comes from the checkout).
  for (const { config, status, output } of compileConsumers(dir)) assert.equal(status, 0, `${config}: ${output}`);

  // The inventory command: clean JSON; a reader that goes away ends it
  // quietly; nothing is written under node_modules (the stand-in's logs went
  // to a temporary copy of the sample machine).
  const listing = () => fs.readdirSync(path.join(dir, 'node_modules'), { recursive: true }).sort();
  const before = listing();
  const bin = path.join(dir, 'node_modules', '.bin', 'hello-addon-inventory');
  const inventory = JSON.parse(run(bin, ['--json'], { cwd: dir }));
  assert.equal(inventory.productName, 'Sample Desktop 5000');
  const piped = spawnSync('bash', ['-c', `"${bin}" | head -c 1 >/dev/null; echo "status \${PIPESTATUS[0]}"`],
    { cwd: dir, encoding: 'utf8', env });
  assert.equal(piped.stdout.trim(), 'status 0', piped.stderr);
  assert.equal(piped.stderr, '', 'nothing on stderr when the pipe closes');
  assert.deepEqual(listing(), before, 'the inventory command wrote nothing into node_modules');
  t.diagnostic(`${packages.join(' + ')}: ${files} files, ${kib(bytes)}, installed in ${seconds.toFixed(1)} s; ` +
    `loaded ${answer.loaded}`);
});

test('from a macOS-like target the main package installs alone, and loading it says in one line that the target is not supported', (t) => {
  const { dir, seconds } = install('darwin', '--os=darwin', '--cpu=arm64', '--omit=dev');
  assert.deepEqual(tree(dir).packages, ['hello-addon']);
  const installed = path.join(dir, 'node_modules', 'hello-addon');
  const { locate } = require(path.join(installed, 'lib', 'locate.js'));
  assert.throws(() => locate(installed, { env: {}, platform: 'darwin', arch: 'arm64' }), (error) => {
    assert.equal(error.code, 'HELLO_ADDON_UNSUPPORTED');
    assert.ok(!error.message.includes('\n'), error.message);
    return true;
  });
  t.diagnostic(`--os=darwin --cpu=arm64: the main package alone, ${kib(tree(dir).bytes)}, in ${seconds.toFixed(1)} s`);
});

test('a Windows tree installed without its optional dependencies says which package to reinstall and how', () => {
  const { dir } = install('win32-x64-no-optional', '--os=win32', '--cpu=x64', '--omit=dev', '--omit=optional');
  assert.deepEqual(tree(dir).packages, ['hello-addon']);
  const installed = path.join(dir, 'node_modules', 'hello-addon');
  const { locate } = require(path.join(installed, 'lib', 'locate.js'));
  assert.throws(() => locate(installed, { env: {}, platform: 'win32', arch: 'x64' }), (error) => {
    assert.equal(error.code, 'HELLO_ADDON_NOT_FOUND');
    assert.match(error.message.split('\n')[0], new RegExp(`^hello-addon: no native module for win32-x64: the platform ` +
      `package hello-addon-win32-x64@${version.replace(/\./g, '\\.')}, which npm installs with hello-addon for that ` +
      'target, is not in this tree\\. Reinstall for the target the app runs on, optional dependencies included ' +
      '\\(npm install --os=win32 --cpu=x64, without --omit=optional or --no-optional\\)'));
    return true;
  });
});

test('x64 and ia32 in one tree: the second platform package as a dependency of the app, installed with --force', (t) => {
  // npm takes one --cpu (the last one given), and a dependency for another
  // cpu than the target's is refused without --force.
  const { dir, seconds } = consumer(work, 'win32-x64-ia32', ['hello-addon', packageOf('win32-ia32'), ...npm(),
    '--os=win32', '--cpu=x64', '--omit=dev', '--force']);
  assert.deepEqual(tree(dir).packages, ['hello-addon', packageOf('win32-ia32'), packageOf('win32-x64')]);
  const installed = path.join(dir, 'node_modules', 'hello-addon');
  const { locate } = require(path.join(installed, 'lib', 'locate.js'));
  for (const arch of ['x64', 'ia32']) {
    assert.equal(locate(installed, { env: {}, platform: 'win32', arch }),
      path.join(dir, 'node_modules', packageOf(`win32-${arch}`), 'hello-addon.napi.node'));
  }
  t.diagnostic(`both platform packages, ${kib(tree(dir).bytes)}, in ${seconds.toFixed(1)} s`);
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
  // The JavaScript is in the archive only; the module files beside it (on
  // Linux with the stand-in they load, a .node file too).
  assert.equal(du(path.join(resources, 'app.asar.unpacked')).files, name.includes('linux') ? 3 : 2, 'the modules are unpacked');
  return resources;
}

test('packed into an Electron app.asar, its .node files unpacked, the package runs from the archive and loads the platform package\'s module from app.asar.unpacked', (t) => {
  const asarLoader = path.join(repo, 'test', 'support', 'children', 'asar-loader.js');
  const runFromArchive = (resources, runner, toPath) => lastJsonLine(runner([
    '-r', toPath(asarLoader), '-e', 'require(process.argv[1])', toPath(path.join(resources, 'app.asar', 'main.js'))], {
    cwd: resources,
    env: { ...env, HELLO_CHECK_MISSING: missing,
      HELLO_ASAR_MODULE: toPath(path.join(asarTool, 'node_modules', '@electron', 'asar')),
      HELLO_STANDIN_ROOT: path.join(work, 'linux', 'node_modules', 'hello-addon', 'examples', 'sample-machine') },
  }));
  const linux = packApp('electron-linux', install('linux').dir);
  const onLinux = runFromArchive(linux, (args, options) => run(process.execPath, args, options), (p) => p);
  assertAnswers(onLinux);
  assert.equal(onLinux.entry, path.join(linux, 'app.asar', 'node_modules', 'hello-addon', 'index.js'));
  assert.equal(onLinux.loaded, path.join(linux, 'app.asar.unpacked', 'node_modules', packageOf('linux-x64'), 'hello-addon.napi.node'));

  const windows = packApp('electron-windows', install('win32-x64').dir);
  const onWindows = runFromArchive(windows, wineNode, winPath);
  assertAnswers(onWindows);
  assert.equal(onWindows.entry, winPath(path.join(windows, 'app.asar', 'node_modules', 'hello-addon', 'index.js')));
  assert.ok(onWindows.loaded.toLowerCase().endsWith(winPath(path.join(windows, 'app.asar.unpacked', 'node_modules',
    packageOf('win32-x64'), 'hello-addon.napi.node')).toLowerCase()), onWindows.loaded);
  t.diagnostic(`from ${onLinux.entry}: loaded ${onLinux.loaded}; under Wine from ${onWindows.entry}: loaded ${onWindows.loaded}`);
});
