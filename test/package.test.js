'use strict';
// The package as its users meet it: the entry point, the inventory command
// and what npm pack ships.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { spawnSync, execFileSync } = require('node:child_process');
const machine = require('./support/machine');
const { isWindows, load } = require('./support/addon');
const { PROMISE_FORMS, PACKAGE } = require('../lib/names');

machine.create();
const repo = path.join(__dirname, '..');
test.after(() => machine.removeAddedKeys());

test('require of the package gives the twelve native functions unchanged, two promise forms, `promises` and watchApps', () => {
  const addon = load();
  const pkg = require(repo);
  assert.deepEqual(Object.keys(pkg), PACKAGE);
  assert.equal(typeof pkg.watchApps, 'function');
  for (const name of Object.keys(addon)) assert.equal(pkg[name], addon[name], name);
  assert.equal(typeof pkg.installApp, 'function');
  assert.equal(typeof pkg.uninstallApp, 'function');
  assert.deepEqual(Object.keys(pkg.promises), PROMISE_FORMS);
  assert.equal(require(path.join(repo, 'promises.js')), pkg.promises);
});

test('CommonJS and ES module consumers reach the promise forms by both names', () => {
  const script = `
    import { promises } from 'hello-addon';
    import * as direct from 'hello-addon/promises';
    import { getAllAppList } from 'hello-addon/promises';
    const { createRequire } = await import('node:module');
    const require = createRequire(import.meta.url);
    const names = Object.keys(require('hello-addon').promises);
    console.log(JSON.stringify({
      same: names.every((n) => direct[n] === promises[n]) && getAllAppList === promises.getAllAppList,
      cjs: require('hello-addon/promises') === promises,
      names: Object.keys(direct).filter((n) => n !== 'default'),
      list: (await getAllAppList()).length === require('hello-addon').getAllAppList().length,
    }));`;
  // Inside the package its own name resolves through its "exports", as it
  // does from a consumer's node_modules (no link needed, which Wine cannot
  // make across drives).
  fs.mkdirSync(path.join(repo, '.cache'), { recursive: true });
  const consumer = fs.mkdtempSync(path.join(repo, '.cache', 'consumer-'));
  try {
    fs.writeFileSync(path.join(consumer, 'main.mjs'), script);
    const run = spawnSync(process.execPath, [path.join(consumer, 'main.mjs')], { encoding: 'utf8', timeout: 60000 });
    assert.equal(run.status, 0, run.stderr);
    const seen = JSON.parse(run.stdout.trim());
    assert.deepEqual(seen, {
      same: true, cjs: true, list: true,
      // An ES module namespace lists its names sorted.
      names: [...PROMISE_FORMS].sort(),
    });
  } finally {
    fs.rmSync(consumer, { recursive: true, force: true });
  }
});

test('the promise forms resolve with each request\'s own result and reject only when the call throws', async () => {
  const pkg = require(repo);
  const key = machine.uninstallKey('user', `HelloPackage.Promise.${process.pid}`);
  const name = `Hello Package Promise ${process.pid}`;
  const installer = machine.addRegistryProgram('hello-package-setup', [
    { setKeys: { [key]: { DisplayName: name, DisplayVersion: '2.0', UninstallString: 'C:\\nowhere\\remove.exe /S' } } },
  ]);
  const missing = `${machine.programsFolder()}\\hello-package-no-setup.exe`;
  // Started together: each promise gets its own outcome.
  const [installed, failed, notInstalled] = await Promise.all([
    pkg.installApp(installer, name),
    pkg.installApp(missing, 'Hello Package Nothing'),
    pkg.uninstallApp('Hello Package Never Installed'),
  ]);
  assert.deepEqual(installed, {
    Result: 'Success', ErrMsg: 'NULL', DisplayName: name, DisplayVersion: '2.0',
    AppExecutePath: '', AppUninstallPath: 'C:\\nowhere\\remove.exe /S',
  });
  assert.deepEqual(failed, { Result: 'Fail', ErrMsg: 'Install path is not exist!', DisplayName: 'Hello Package Nothing' });
  assert.deepEqual(notInstalled,
    { Result: 'Fail', ErrMsg: 'Get uninstall path is empty!', DisplayName: 'Hello Package Never Installed' });
  await assert.rejects(pkg.installApp(5, name), TypeError);
  await assert.rejects(pkg.uninstallApp(undefined), TypeError);
});

test('the README\'s examples run as written; its snippets of files parse', () => {
  const readme = fs.readFileSync(path.join(repo, 'README.md'), 'utf8');
  const blocks = [...readme.matchAll(/^( *)```(js|json)\n([\s\S]*?)^\1```$/gm)]
    .map(([, indent, lang, code]) => ({ lang, code: code.replace(new RegExp(`^${indent}`, 'gm'), '') }));
  // What each example prints (the installers named do not exist; the list
  // of applications is the machine's).
  const shows = {
    '// CommonJS': /^Install path is not exist!$/m,
    '// ES module (.mjs, or "type": "module")': /^\[[\s\S]*\]\nFail Install path is not exist!\n$/,
    '// ES module, the promise forms (CommonJS: require(\'hello-addon\').promises)': /^\d+ (Success|Fail) \S*\n$/,
    '// Results and errors': /^-1\nTypeError A string was expected\nA string was expected\nFail Get uninstall path is empty!\n$/,
    '// ES module, the live inventory (CommonJS: require(\'hello-addon\').watchApps)': /^\d+\n$/,
    '// ES module, a store\'s Installed page, live (CommonJS: require(\'hello-addon\'))': /^\[[\s\S]*\]\n$/,
  };
  const env = { ...process.env };
  delete env.HELLO_STANDIN_ROOT;
  const ran = [];
  const snippets = [];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-readme-'));
  try {
    for (const { lang, code } of blocks) {
      const first = code.split('\n')[0];
      if (lang === 'json') {
        JSON.parse(code);
        continue;
      }
      // A snippet of a file (its name first): it needs Electron or a bundler, so it is parsed only.
      const file = /^\/\/ ([\w.-]+\.m?js)\b/.exec(first);
      if (file) {
        const copy = path.join(dir, `${snippets.length}-${file[1]}`);
        fs.writeFileSync(copy, code);
        const check = spawnSync(process.execPath, ['--check', copy], { encoding: 'utf8' });
        assert.equal(check.status, 0, `${first}: ${check.stderr}`);
        snippets.push(file[1]);
        continue;
      }
      assert.ok(shows[first], `an expectation for the example "${first}"`);
      const type = first.startsWith('// ES module') ? 'module' : 'commonjs';
      // Run inside the package, where 'hello-addon' names the package itself.
      const run = spawnSync(process.execPath, [`--input-type=${type}`, '-e', code],
        { cwd: repo, encoding: 'utf8', env, timeout: 60000 });
      assert.equal(run.status, 0, `${first}: ${run.stderr}`);
      assert.equal(run.stderr, '', first);
      assert.match(run.stdout, shows[first], first);
      ran.push(first);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  assert.deepEqual(ran, Object.keys(shows));
  assert.deepEqual(snippets, ['main.js', 'preload.js', 'main.js', 'webpack.config.js', 'vite.config.mjs']);
});

test('npm start prints the inventory, as a table or as JSON', () => {
  const env = { ...process.env };
  delete env.HELLO_STANDIN_ROOT;  // the host run then shows the sample machine
  const run = (...args) => spawnSync(process.execPath, [path.join(repo, 'bin', 'inventory.js'), ...args],
    { encoding: 'utf8', env, timeout: 60000 });
  const json = run('--json');
  assert.equal(json.status, 0, json.stderr);
  const inventory = JSON.parse(json.stdout);
  assert.deepEqual(Object.keys(inventory), ['applications', 'deviceId', 'productName', 'systemDrive', 'freeMiB', 'appsFolder']);
  assert.ok(Array.isArray(inventory.applications) && Array.isArray(inventory.appsFolder));
  assert.equal(typeof inventory.freeMiB, 'number');
  const table = run();
  assert.equal(table.status, 0, table.stderr);
  assert.match(table.stdout, /^Installed applications \(\d+\)\nName +Version +Publisher +Size\n/);
  // It waited on the promise forms, its thread free meanwhile.
  assert.match(table.stdout, /\nRead in \d+ ms off this thread: meanwhile a 10 ms timer fired \d+ times and the event loop was never held up for more than [\d.]+ ms\.\n$/);
  if (!isWindows) {
    // The runtime is a system component: hidden but with --all.
    assert.deepEqual(inventory.applications.map((a) => a.name),
      ['NoteLeaf', 'Terminal Plus', 'Pixel Forge Studio', 'Old Reader (32-bit)']);
    const { id, publisher, estimatedSizeKiB, windowsInstaller, productCode } = inventory.applications[2];
    assert.deepEqual({ id, publisher, estimatedSizeKiB, windowsInstaller, productCode }, {
      id: 'HKLM\\{6B1E2A9C-4D1F-4C1B-9E55-0A7F3D2C9B10}', publisher: 'Pixel Forge Inc.', estimatedSizeKiB: 1843200,
      windowsInstaller: true, productCode: '{6B1E2A9C-4D1F-4C1B-9E55-0A7F3D2C9B10}',
    });
    const every = JSON.parse(run('--json', '--all').stdout).applications;
    assert.deepEqual(every.map((a) => [a.name, a.hidden]).slice(3),
      [['Old Reader (32-bit)', false], ['Sample Runtime 2015 x86', true]]);
    assert.match(run('--all').stdout, /^Sample Runtime 2015 x86 +14\.0\.24215 +Sample Runtimes +hidden$/m);
    assert.equal(inventory.productName, 'Sample Desktop 5000');
    assert.equal(inventory.deviceId, '3f2b9c1e-8d4a-4e7b-a1c6-5b0d9e2f7a48');
    assert.ok(inventory.freeMiB >= 0);
    assert.match(table.stdout, /^Terminal Plus +1\.19 +Terminal Plus Team +5\.0 MB$/m);
    assert.match(table.stdout, /^Pixel Forge Studio +12\.0\.4 +Pixel Forge Inc\. +1\.76 GB$/m);
  }
  assert.match(table.stdout, new RegExp(`^Free on ${inventory.systemDrive} +(\\d+ MiB|\\(unknown\\))$`, 'm'));
});

test('npm pack ships sources, build files, types, docs and the licence, and nothing that building, testing or running writes', {
  skip: isWindows ? 'npm is a host tool here; the host run checks the package' : false,
}, () => {
  // npm start writes the stand-in's log into the sample machine it reads.
  const env = { ...process.env };
  delete env.HELLO_STANDIN_ROOT;
  const started = spawnSync(process.execPath, [path.join(repo, 'bin', 'inventory.js')], { encoding: 'utf8', env });
  assert.equal(started.status, 0, started.stderr);
  const written = path.join(repo, 'examples', 'sample-machine', 'shell', 'com.log');
  assert.ok(fs.existsSync(written), 'npm start wrote its log');

  const [pack] = JSON.parse(execFileSync('npm', ['pack', '--dry-run', '--json', '--ignore-scripts'],
    { cwd: repo, encoding: 'utf8' }));
  const files = pack.files.map((f) => f.path);
  for (const needed of ['index.js', 'index.d.ts', 'promises.js', 'promises.d.ts', 'src/interface/apps/promises/PromiseForms.cpp',
    'lib/addon.js', 'lib/requests.js', 'lib/companion.js', 'lib/watch.js', 'lib/delta.js', 'lib/watch-options.js',
    'src/interface/apps/HelloApps.cpp', 'cmake/apps-exports.map',
    'CMakeLists.txt', 'package.json', 'README.md', 'LICENSE',
    'src/interface/addon.cpp', 'src/platform/standin/standin.h', 'cmake/mingw-w64-x86_64.cmake',
    'cmake/mingw-w64-i686.cmake',
    'scripts/install.js', 'docs/standin.md', 'bin/inventory.js', 'examples/sample-machine/drives/C/.keep',
    'examples/sample-machine/shell/appsfolder']) {
    assert.ok(files.includes(needed), `${needed} is shipped`);
  }
  const strays = files.filter((f) => /^(build|build-[^/]*|node_modules|test|bench|\.ci)\//.test(f) ||
    f.endsWith('.tgz') || f.endsWith('.log') ||
    (f.startsWith('prebuilds/') && !/^prebuilds\/win32-(x64|ia32|arm64)\/hello-(addon|apps)\.napi\.node$/.test(f)));
  assert.deepEqual(strays, []);
  // The docs a consumer reads: those the README links to before its part for
  // contributors, which stays in the repository.
  const readme = fs.readFileSync(path.join(repo, 'README.md'), 'utf8');
  const forUsers = readme.slice(0, readme.indexOf('\n## Working on it'));
  const linked = [...new Set([...forUsers.matchAll(/\]\((docs\/[^)#]+)/g)].map((m) => m[1]))].sort();
  assert.ok(linked.length > 0 && readme.includes('\n## Working on it'));
  assert.deepEqual(files.filter((f) => f.startsWith('docs/')).sort(), linked);
});

test('the packed package builds its module without the repository around it', {
  skip: isWindows ? 'npm and cmake are host tools here; the host run checks the package' : false,
}, () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-pack-'));
  try {
    const tarball = execFileSync('npm', ['pack', '--ignore-scripts', '--pack-destination', work],
      { cwd: repo, encoding: 'utf8' }).trim().split('\n').pop();
    execFileSync('tar', ['-xzf', path.join(work, tarball), '-C', work]);
    const pkg = path.join(work, 'package');
    // The dependencies a consumer's npm install provides.
    fs.symlinkSync(path.join(repo, 'node_modules'), path.join(pkg, 'node_modules'));
    const build = path.join(pkg, 'build');
    execFileSync('cmake', ['-S', pkg, '-B', build, '-DCMAKE_BUILD_TYPE=Release'], { encoding: 'utf8' });
    execFileSync('cmake', ['--build', build, '--parallel', String(os.cpus().length)], { encoding: 'utf8' });
    const built = spawnSync(process.execPath, ['-e',
      `console.log(Object.keys(require(${JSON.stringify(path.join(build, 'addon.node'))})).length)`],
    { encoding: 'utf8' });
    assert.equal(built.stdout.trim(), '12', built.stderr);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});
