#!/usr/bin/env node
'use strict';
// Lays out and packs what a release publishes, from the modules a checkout
// has built (npm ci for the host module, npm run build:windows -- --pack for
// the Windows ones):
//   node scripts/release/pack.js [--out DIR] [--sign] [--allow-missing]
// into DIR (default build-release/):
//   packages/hello-addon/                the main package: JavaScript, types,
//                                        docs; the platform packages as its
//                                        optional dependencies, same version
//   packages/hello-addon-<target>/       one per target, its two modules
//                                        (Linux: and the stand-in they load),
//                                        with os/cpu (and libc) set
//   *.tgz                                npm pack of each, for npm publish
//   SHA256SUMS                           of every shipped module and tarball
//   symbols/<target>/                    the unstripped modules (and PDBs),
//                                        for crash dumps; never published
// --sign signs every Windows module with the maintainer's certificate first
// (scripts/release/sign.sh; HELLO_SIGN_* in the environment, see there).
// Every target must have its modules unless --allow-missing is given.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const { MODULES, TARGETS, platformPackage, builtFor, moduleKind } = require('../../lib/locate');

const repo = path.join(__dirname, '..', '..');
const root = require(path.join(repo, 'package.json'));

// What the main package ships, from the checkout.
// The docs beyond the README stay in the repository: an app's tree carries
// every file of it, and the x64 one is held under 1 MiB.
const MAIN_FILES = ['index.js', 'index.d.ts', 'promises.js', 'promises.d.ts', 'native.d.ts', 'lib', 'bin',
  'README.md', 'CHANGELOG.md', 'LICENSE', 'examples/electron', 'examples/sample-machine/drives',
  'examples/sample-machine/registry', 'examples/sample-machine/shell/appsfolder'];

// Where each target's modules come from: the stripped ones that ship, and the
// build folder whose unstripped ones (and PDBs) are kept as symbols.
const SOURCES = {
  'win32-x64': { shipped: 'prebuilds/win32-x64', names: 'shipped', symbols: 'build-win/Release' },
  'win32-ia32': { shipped: 'prebuilds/win32-ia32', names: 'shipped', symbols: 'build-win-ia32/Release' },
  'win32-arm64': { shipped: 'prebuilds/win32-arm64', names: 'shipped', symbols: 'build-zig-aarch64/Release' },
  // The host build is stripped here; it is what a Linux app's CI loads. Its
  // modules load the stand-in's shared copy from beside them.
  'linux-x64': { shipped: null, names: 'built', symbols: 'build/Release', beside: ['hello-standin.node'] },
};

function parseArgs(argv) {
  const options = { out: path.join(repo, 'build-release'), sign: false, allowMissing: false };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--out') options.out = path.resolve(argv[++i]);
    else if (argv[i] === '--sign') options.sign = true;
    else if (argv[i] === '--allow-missing') options.allowMissing = true;
    else throw new Error(`unknown option ${argv[i]} (--out DIR, --sign, --allow-missing)`);
  }
  return options;
}

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// The first of a module's names that is in the folder (a companion built
// before its rename has its former name).
function moduleIn(folder, kind, names) {
  for (const name of MODULES[kind][names]) {
    const file = path.join(repo, folder, name);
    if (fs.existsSync(file)) return file;
  }
  return null;
}

function writeJson(file, value) {
  fs.writeFileSync(file, `${JSON.stringify(value, null, 2)}\n`);
}

function mainManifest() {
  const optionalDependencies = {};
  for (const target of Object.keys(TARGETS)) optionalDependencies[platformPackage(...target.split('-'))] = root.version;
  // No scripts, no os: it installs on any machine, for any target, and npm
  // picks the platform package that fits.
  return {
    name: root.name, version: root.version, description: root.description, license: root.license,
    main: root.main, types: root.types, exports: root.exports, bin: root.bin, engines: root.engines,
    optionalDependencies,
  };
}

function platformManifest(target, files) {
  const [os, cpu] = target.split('-');
  return {
    name: platformPackage(os, cpu), version: root.version,
    description: `Native modules of ${root.name} for ${target} (${TARGETS[target]}); installed by it, not used alone`,
    license: root.license, os: [os], cpu: [cpu], ...(os === 'linux' && { libc: ['glibc'] }),
    engines: root.engines, files: [...files, 'README.md', 'LICENSE'],
    // Yarn unpacks a package that holds .node files anyway; this says so.
    preferUnplugged: true,
  };
}

function platformReadme(target) {
  const name = platformPackage(...target.split('-'));
  return `# ${name}\n\nThe ${TARGETS[target]} native modules of [${root.name}](../${root.name}), version ` +
    `${root.version}. Do not install it yourself: \`${root.name}\` lists it as an optional dependency, and npm ` +
    'installs it where the target matches (its `os` and `cpu`, for example `npm install --os=win32 --cpu=x64`).\n';
}

function pack(folder, out) {
  const output = execFileSync('npm', ['pack', '--ignore-scripts', '--json', '--pack-destination', out],
    { cwd: folder, encoding: 'utf8' });
  return path.join(out, JSON.parse(output)[0].filename);
}

function main() {
  const options = parseArgs(process.argv.slice(2));
  const { out } = options;
  fs.rmSync(out, { recursive: true, force: true });
  const packages = path.join(out, 'packages');
  fs.mkdirSync(packages, { recursive: true });

  // The platform packages: each target's two modules, checked for what they
  // are before they ship.
  const laidOut = [];
  for (const [target, source] of Object.entries(SOURCES)) {
    const [os, cpu] = target.split('-');
    const folder = source.shipped || source.symbols;
    const main = moduleIn(folder, 'main', source.names);
    const companion = moduleIn(folder, 'companion', source.names);
    if (!main || !companion) {
      const why = `${target}: no modules in ${folder} (${main ? 'companion' : 'main module'} missing); build them ` +
        (os === 'win32' ? 'with npm run build:windows -- --pack' : 'with npm run build on that target');
      if (options.allowMissing) {
        console.error(`release: skipped ${why}`);
        continue;
      }
      throw new Error(why);
    }
    const dir = path.join(packages, platformPackage(os, cpu));
    fs.mkdirSync(dir);
    const files = [];
    for (const [kind, file] of [['main', main], ['companion', companion]]) {
      const format = builtFor(file);
      const family = os === 'win32' ? 'pe' : 'elf';
      if (!format || format.family !== family || format.arch !== cpu || moduleKind(file) !== kind) {
        throw new Error(`${file} is not the ${kind} module for ${target} (${JSON.stringify(format)})`);
      }
      // Shipped under the name a prebuild has; the host build is stripped here.
      const shippedName = source.names === 'shipped' ? path.basename(file)
        : MODULES[kind].shipped[MODULES[kind].built.indexOf(path.basename(file))];
      const dest = path.join(dir, shippedName);
      if (source.shipped) fs.copyFileSync(file, dest);
      else execFileSync('strip', ['--strip-unneeded', '-o', dest, file]);
      files.push(shippedName);
    }
    for (const name of source.beside || []) {
      const file = path.join(repo, folder, name);
      const format = builtFor(file);
      if (!format || format.family !== 'elf' || format.arch !== cpu) throw new Error(`${file} is not built for ${target}`);
      execFileSync('strip', ['--strip-unneeded', '-o', path.join(dir, name), file]);
      files.push(name);
    }
    fs.copyFileSync(path.join(repo, 'LICENSE'), path.join(dir, 'LICENSE'));
    fs.writeFileSync(path.join(dir, 'README.md'), platformReadme(target));
    writeJson(path.join(dir, 'package.json'), platformManifest(target, files));

    // Symbols: the unstripped modules, and the PDBs a Windows debugger reads.
    const symbols = path.join(out, 'symbols', target);
    fs.mkdirSync(symbols, { recursive: true });
    const built = path.join(repo, source.symbols);
    for (const name of fs.existsSync(built) ? fs.readdirSync(built) : []) {
      const stem = name.replace(/\.(node|pdb)$/, '');
      const ours = [...MODULES.main.built, ...MODULES.companion.built, ...(source.beside || [])].map((n) => n.replace(/\.node$/, ''));
      if (ours.includes(stem) && /\.(node|pdb)$/.test(name)) fs.copyFileSync(path.join(built, name), path.join(symbols, name));
    }
    laidOut.push({ target, dir, files });
  }

  // The main package.
  const mainDir = path.join(packages, root.name);
  for (const file of MAIN_FILES) {
    fs.cpSync(path.join(repo, file), path.join(mainDir, file), {
      recursive: true,
      // What running the inventory command wrote into the sample machine.
      filter: (from) => !from.endsWith('.log'),
    });
  }
  writeJson(path.join(mainDir, 'package.json'), mainManifest());

  if (options.sign) {
    const modules = laidOut.filter(({ target }) => target.startsWith('win32-'))
      .flatMap(({ dir, files }) => files.map((f) => path.join(dir, f)));
    execFileSync('bash', [path.join(__dirname, 'sign.sh'), ...modules], { stdio: 'inherit' });
  }

  const tarballs = [...laidOut.map(({ dir }) => pack(dir, out)), pack(mainDir, out)];
  const sums = [...laidOut.flatMap(({ dir, files }) => files.map((f) => path.join(dir, f))), ...tarballs]
    .map((file) => `${sha256(file)}  ${path.relative(out, file)}`);
  fs.writeFileSync(path.join(out, 'SHA256SUMS'), `${sums.join('\n')}\n`);
  fs.writeFileSync(path.join(out, 'symbols', 'README.txt'), SYMBOLS_NOTE);
  for (const tarball of tarballs) console.log(`release: ${path.relative(repo, tarball)} (${fs.statSync(tarball).size} bytes)`);
  console.log(`release: ${path.relative(repo, path.join(out, 'SHA256SUMS'))}, symbols in ${path.relative(repo, path.join(out, 'symbols'))}`);
}

const SYMBOLS_NOTE = `The unstripped modules of this release, for reading crash dumps. Not published.

win32-arm64: the PDBs beside the modules; point the debugger's symbol path at
this folder (WinDbg: .sympath+ <folder>; .reload /f hello-addon.napi.node).

win32-x64 and win32-ia32 (mingw-w64, symbols in the unstripped module):
take the fault's offset in the module from the dump (WinDbg's lm and .ecxr,
or the "Fault offset" of the Windows event log), add the module's ImageBase
(x86_64-w64-mingw32-objdump -p addon.node | grep ImageBase) and ask
  x86_64-w64-mingw32-addr2line -f -C -i -e addon.node 0x<ImageBase + offset>
(i686-w64-mingw32-addr2line for ia32). gdb reads the dump's module list too.

linux-x64: gdb or addr2line -e addon.node against the stand-in build.

The checksums in ../SHA256SUMS name the stripped modules that shipped.
`;

try {
  main();
} catch (error) {
  console.error(`release: error: ${error.message}`);
  process.exitCode = 1;
}
