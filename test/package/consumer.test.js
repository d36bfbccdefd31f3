'use strict';
// The release as scripts/release/pack.js lays it out from this checkout's
// builds (npm ci, npm run build:windows -- --pack): what each package holds,
// its checksums and symbols, the static checks of every shipped module, and
// the tarballs installed without a registry, as for local use, and loaded by
// the Windows Node.js under Wine, in the oldest version "engines" admits too.
// `npm run test:package` runs it, and so does CI.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { checkModule } = require('../support/binary');
const { repo, env, run, kib, tree, release, consumer, checkUnderWine, loadedFrom } = require('./support');

const { version } = require(path.join(repo, 'package.json'));
const TARGETS = ['win32-x64', 'win32-ia32', 'win32-arm64', 'linux-x64'];
// The oldest Node.js that package.json's "engines" admits; the module is
// loaded in it too.
const OLDEST_WINDOWS_NODE = '18.20.8';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-consumer-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));
const laid = release(path.join(work, 'release'));
const listOf = (tarball) => run('tar', ['-tzf', tarball]).split('\n').filter(Boolean).map((f) => f.replace(/^package\//, '')).sort();
const manifestOf = (name) => JSON.parse(fs.readFileSync(path.join(laid.out, 'packages', name, 'package.json'), 'utf8'));

test('the main package holds JavaScript, types and docs, no module, no source and no install script; it installs on any OS', (t) => {
  const files = listOf(laid.tarballs['hello-addon']);
  for (const needed of ['index.js', 'index.d.ts', 'promises.js', 'promises.d.ts', 'native.d.ts', 'lib/locate.js',
    'lib/native.js', 'bin/inventory.js', 'README.md', 'CHANGELOG.md', 'LICENSE', 'package.json',
    'examples/sample-machine/shell/appsfolder', 'examples/electron/main.js']) {
    assert.ok(files.includes(needed), `${needed} is packed`);
  }
  assert.deepEqual(files.filter((f) => /\.(node|exe|log|cpp|h|cmake|sh|pdb)$/.test(f) || /^(src|cmake|scripts|build|test|prebuilds|node_modules)\//.test(f) ||
    f === 'CMakeLists.txt'), []);
  const manifest = manifestOf('hello-addon');
  for (const field of ['os', 'cpu', 'scripts', 'devDependencies', 'dependencies', 'private']) {
    assert.equal(manifest[field], undefined, `no "${field}" in the main package`);
  }
  assert.deepEqual(manifest.optionalDependencies, Object.fromEntries(TARGETS.map((target) => [`hello-addon-${target}`, version])));
  assert.deepEqual(manifest.exports['./native'], { types: './native.d.ts', default: './lib/native.js' });
  t.diagnostic(`hello-addon-${version}.tgz: ${kib(fs.statSync(laid.tarballs['hello-addon']).size)}, ${files.length} files`);
});

test('each platform package holds its target\'s two modules (Linux: and the stand-in they load) and sets os, cpu (and libc); SHA256SUMS checks out; the symbols are kept beside', (t) => {
  const sums = run('sha256sum', ['-c', 'SHA256SUMS'], { cwd: laid.out }).trim().split('\n');
  assert.equal(sums.length, Object.keys(laid.sums).length);
  assert.ok(sums.every((line) => line.endsWith(': OK')), sums.join('\n'));
  for (const target of TARGETS) {
    const name = `hello-addon-${target}`;
    const [os_, cpu] = target.split('-');
    const files = listOf(laid.tarballs[name]);
    const modules = files.filter((f) => f.endsWith('.node'));
    assert.deepEqual(files, ['LICENSE', 'README.md', ...modules, 'package.json'].sort(), name);
    assert.deepEqual(modules, ['hello-addon.napi.node', 'hello-apps.napi.node', ...(os_ === 'linux' ? ['hello-standin.node'] : [])],
      `${name}: ${modules}`);
    const manifest = manifestOf(name);
    assert.deepEqual([manifest.os, manifest.cpu, manifest.libc], [[os_], [cpu], os_ === 'linux' ? ['glibc'] : undefined]);
    assert.equal(manifest.version, version);
    assert.equal(manifest.scripts, undefined, `${name} has no scripts`);
    for (const module of modules) {
      assert.ok(laid.sums[`packages/${name}/${module}`], `SHA256SUMS names ${name}/${module}`);
    }
    // The unstripped modules: bigger than what shipped, never in a tarball.
    const symbols = path.join(laid.out, 'symbols', target);
    const kept = fs.readdirSync(symbols);
    for (const built of ['addon.node']) {
      assert.ok(kept.includes(built), `${target}: symbols/${built}`);
      assert.ok(fs.statSync(path.join(symbols, built)).size > fs.statSync(path.join(laid.out, 'packages', name, 'hello-addon.napi.node')).size);
    }
    if (target === 'win32-arm64') assert.ok(kept.includes('addon.pdb'), 'the Zig build\'s PDB is kept');
    t.diagnostic(`${name}: ${kib(fs.statSync(laid.tarballs[name]).size)} packed; symbols kept: ${kept.join(', ')}`);
  }
  assert.ok(fs.readFileSync(path.join(laid.out, 'symbols', 'README.txt'), 'utf8').includes('addr2line'));
});

test('each shipped Windows module is its architecture\'s, stripped, exporting only the registration entries, binding "node.exe" lazily by names that node.exe exports', (t) => {
  for (const arch of ['x64', 'ia32', 'arm64']) {
    const nodeExe = run('bash', [path.join(repo, 'scripts', 'wine', 'fetch-node-win.sh')], { env: { ...env, HELLO_ARCH: arch } }).trim();
    const dir = path.join(laid.out, 'packages', `hello-addon-win32-${arch}`);
    for (const name of fs.readdirSync(dir).filter((f) => f.endsWith('.node'))) {
      const file = path.join(dir, name);
      const { broken, delayImports } = checkModule(file, arch, { nodeExe });
      assert.deepEqual(broken, [], `${file} against ${nodeExe}`);
      assert.ok(fs.statSync(file).size < 0.6 * 1024 * 1024, `${arch} ${name}: under 0.6 MiB, as the README says`);
      t.diagnostic(`${arch} ${name}: ${kib(fs.statSync(file).size)} stripped; ${delayImports.length} Node-API names delay-loaded`);
    }
  }
});

test('for local use, the tarballs install without a registry and load in the Windows Node.js, the oldest one "engines" admits too', (t) => {
  // npm refuses a tarball whose os is not this machine's unless forced; the
  // other platform packages, optional, are left out.
  const { dir, seconds } = consumer(work, 'local-win32-x64', [laid.tarballs['hello-addon'], laid.tarballs['hello-addon-win32-x64'],
    '--os=win32', '--cpu=x64', '--omit=dev', '--force', '--offline', '--cache', path.join(work, 'empty-cache')]);
  assert.deepEqual(tree(dir).packages, ['hello-addon', 'hello-addon-win32-x64']);
  assert.equal(require(path.join(repo, 'package.json')).engines.node, `>=${OLDEST_WINDOWS_NODE.split('.')[0]}`);
  const answer = checkUnderWine(dir, { version: OLDEST_WINDOWS_NODE });
  assert.match(answer.loaded, loadedFrom(dir, 'win32-x64'));
  t.diagnostic(`installed offline in ${seconds.toFixed(1)} s; Windows Node.js ${answer.node} loaded ${answer.loaded}`);
});
