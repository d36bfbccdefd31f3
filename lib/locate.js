'use strict';
// Which module files the package loads, and why. Plain file checks, no
// loading, so that the answers can be tested against any layout.
//
// The main module ("Hello"), in order:
// 1. the path setting: setNativePath() (require('hello-addon/native'), before
//    the first require of the package), else HELLO_ADDON_PATH. It names the
//    folder that holds both modules, or the main module's file with the
//    companion beside it; nothing else is tried, and a wrong file is refused
//    in one line.
// 2. a build of this checkout (build/Release, then build/Debug) when its
//    header says it was built for this platform and architecture, unless
//    PREBUILDS_ONLY is set;
// 3. the platform package npm installed beside the main one
//    (hello-addon-<platform>-<arch>, an optional dependency that only the
//    matching target gets);
// 4. a checkout's prebuilds/<platform>-<arch>/ (npm run build:windows).
// A build is judged by its header, not by a record of how it was made: a tree
// installed on Linux and packaged for Windows may carry a Linux build/Release
// beside the Windows module, and it must not shadow the one that loads.
//
// The companion module ("HelloApps", behind watchApps) is the one beside the
// main module, wherever that was found.
//
// Inside an Electron archive (…/app.asar/…) a module cannot be loaded: every
// path is looked for first in the unpacked folder beside it
// (…/app.asar.unpacked/…), where packagers put .node files.
const fs = require('node:fs');
const path = require('node:path');

const PACKAGE = 'hello-addon';

// The targets that have a platform package, and what each is.
const TARGETS = Object.freeze({
  'win32-x64': 'Windows x64',
  'win32-ia32': 'Windows ia32',
  'win32-arm64': 'Windows arm64',
  'linux-x64': 'Linux x64, the stand-in build',
});
const platformPackage = (platform, arch) => `${PACKAGE}-${platform}-${arch}`;

// The package's two modules: their names as a build makes them and as they
// are shipped, and the registration entry that tells one from the other.
const MODULES = Object.freeze({
  main: { id: 'Hello', built: ['addon.node'], shipped: ['hello-addon.napi.node'], entries: ['_register_Hello_'] },
  companion: {
    id: 'HelloApps',
    built: ['apps.node'],
    shipped: ['hello-apps.napi.node'],
    entries: ['_register_HelloApps_'],
  },
});
const namesOf = (kind) => [...MODULES[kind].built, ...MODULES[kind].shipped];

// The same path in the archive's unpacked folder; unchanged outside one.
function unpackedPath(file) {
  return file.replace(/\.asar(?=[\\/]|$)/, '.asar.unpacked');
}

// The places a file may be: unpacked first.
function placesOf(file) {
  const unpacked = unpackedPath(file);
  return unpacked === file ? [file] : [unpacked, file];
}

function statOf(file) {
  try {
    return fs.statSync(file);
  } catch {
    return null;
  }
}
const isFile = (file) => Boolean(statOf(file)?.isFile());
const isDirectory = (file) => Boolean(statOf(file)?.isDirectory());

const PE_MACHINES = { 0x014c: 'ia32', 0x8664: 'x64', 0x01c4: 'arm', 0xaa64: 'arm64' };
const ELF_MACHINES = { 3: 'ia32', 40: 'arm', 62: 'x64', 183: 'arm64' };
const MACHO_CPUS = { 0x01000007: 'x64', 0x0100000c: 'arm64' };

// What a module file was built for, from its first bytes: { family, arch },
// family 'pe' (Windows), 'elf' (Linux and the like) or 'macho'; arch null
// when the machine is one of no interest (or a universal binary). null when
// the file cannot be read or is none of these.
function builtFor(file) {
  const header = Buffer.alloc(4096);
  let size;
  try {
    const fd = fs.openSync(file, 'r');
    try {
      size = fs.readSync(fd, header, 0, header.length, 0);
    } finally {
      fs.closeSync(fd);
    }
  } catch {
    return null;
  }
  const bytes = header.subarray(0, size);
  if (size >= 64 && bytes.toString('latin1', 0, 2) === 'MZ') {
    const pe = bytes.readUInt32LE(0x3c);
    if (pe + 6 > size || bytes.toString('latin1', pe, pe + 4) !== 'PE\0\0') return null;
    return { family: 'pe', arch: PE_MACHINES[bytes.readUInt16LE(pe + 4)] || null };
  }
  if (size >= 20 && bytes.readUInt32BE(0) === 0x7f454c46) {
    const machine = bytes[5] === 2 ? bytes.readUInt16BE(18) : bytes.readUInt16LE(18);
    return { family: 'elf', arch: ELF_MACHINES[machine] || null };
  }
  if (size >= 8 && bytes.readUInt32LE(0) === 0xfeedfacf) {
    return { family: 'macho', arch: MACHO_CPUS[bytes.readUInt32LE(4)] || null };
  }
  if (size >= 8 && bytes.readUInt32BE(0) === 0xcafebabe) return { family: 'macho', arch: null };
  return null;
}

// Which of the package's modules a file is, by the registration entry its
// export table names ('main', 'companion'), or null. Export names are kept
// by stripping, and each stands between zero bytes in the name table.
function moduleKind(file) {
  let bytes;
  try {
    bytes = fs.readFileSync(file);
  } catch {
    return null;
  }
  for (const kind of Object.keys(MODULES)) {
    if (MODULES[kind].entries.some((entry) => bytes.includes(`\0${entry}\0`, 0, 'latin1'))) return kind;
  }
  return null;
}

const familyOf = (platform) => (platform === 'win32' ? 'pe' : platform === 'darwin' ? 'macho' : 'elf');
const FAMILY_NAMES = { pe: 'Windows', elf: 'Linux', macho: 'macOS' };

// Why a file does not suit the target as the given module, or null when it
// does. A file whose header is not understood is left for the loader to judge.
function mismatch(file, platform, arch, kind = 'main') {
  const format = builtFor(file);
  if (format === null) return null;
  if (format.family !== familyOf(platform) || (format.arch !== null && format.arch !== arch)) {
    return `built for ${FAMILY_NAMES[format.family]} ${format.arch || 'on another machine'}, not ${platform}-${arch}`;
  }
  const is = moduleKind(file);
  if (is === kind) return null;
  if (is === null) return `not a module of ${PACKAGE} (no ${MODULES[kind].entries[0]} entry)`;
  return `the ${is === 'main' ? 'main' : 'companion'} module "${MODULES[is].id}", not the ${kind} module ` +
    `"${MODULES[kind].id}"`;
}

// The first of the given names in a folder that is the module for the target;
// `tried` collects each file there and why it would not do.
function pickIn(folder, names, platform, arch, kind, tried) {
  for (const name of names) {
    for (const file of placesOf(path.join(folder, name))) {
      if (!isFile(file)) continue;
      const why = mismatch(file, platform, arch, kind);
      if (why === null) return file;
      tried.push({ file, why });
    }
  }
  return null;
}

// A checkout's prebuilt module for the target in <root>/prebuilds, or null.
function findPrebuild(root, platform, arch, tried = []) {
  for (const folder of placesOf(path.join(root, 'prebuilds', `${platform}-${arch}`))) {
    if (!isDirectory(folder)) {
      tried.push({ file: folder, why: 'no such folder' });
      continue;
    }
    const before = tried.length;
    const file = pickIn(folder, MODULES.main.shipped, platform, arch, 'main', tried);
    if (file) return file;
    if (tried.length === before) tried.push({ file: folder, why: 'no Node-API module in it' });
  }
  return null;
}

function versionOf(dir) {
  for (const file of placesOf(path.join(dir, 'package.json'))) {
    try {
      return JSON.parse(fs.readFileSync(file, 'utf8')).version;
    } catch {
      // the next place, or not known (inside an archive only Electron reads)
    }
  }
  return undefined;
}

// The folders where Node.js would find a package from `root`: each
// node_modules above it, nearest first.
function packageFolders(root, name) {
  const folders = [];
  for (let dir = path.resolve(root); ; dir = path.dirname(dir)) {
    if (path.basename(dir) !== 'node_modules') folders.push(path.join(dir, 'node_modules', name));
    if (path.dirname(dir) === dir) break;
  }
  try {
    // Plug'n'Play installs have no node_modules; their resolver knows.
    const found = path.dirname(require.resolve(`${name}/package.json`, { paths: [root] }));
    if (!folders.includes(found)) folders.push(found);
  } catch {
    // not installed
  }
  return folders;
}

// The main module in the target's platform package, or null. A platform
// package of another version than the main package is passed over.
function findPlatformPackage(root, platform, arch, tried = []) {
  const name = platformPackage(platform, arch);
  const wanted = versionOf(root);
  for (const folder of packageFolders(root, name)) {
    if (!placesOf(folder).some(isDirectory)) continue;
    const version = versionOf(folder);
    if (wanted && version && version !== wanted) {
      tried.push({ file: folder, why: `${name}@${version}, not ${wanted} as ${PACKAGE} is` });
      continue;
    }
    const before = tried.length;
    const file = pickIn(folder, MODULES.main.shipped, platform, arch, 'main', tried);
    if (file) return file;
    if (tried.length === before) tried.push({ file: folder, why: 'no main module in it' });
  }
  return null;
}

// What the path setting names: the folder of both modules or the main
// module's file. Refused in one line when it is not that.
function fromSetting(given, source, platform, arch) {
  const target = `${platform}-${arch}`;
  const want = `set it to the folder that holds both modules (${namesOf('main').join(' or ')}, with the companion ` +
    `beside it) or to the main module's file, built for ${target}`;
  const wrong = (what, code = 'HELLO_ADDON_WRONG_MODULE') => {
    const error = new Error(`${PACKAGE}: ${source} names ${what}; ${want}`);
    error.code = code;
    error.tried = [given];
    return error;
  };
  for (const place of placesOf(given)) {
    if (isDirectory(place)) {
      const tried = [];
      const file = pickIn(place, namesOf('main'), platform, arch, 'main', tried);
      if (file) return file;
      if (tried.length > 0) throw wrong(`${tried[0].file}, ${tried[0].why}`);
    } else if (isFile(place)) {
      const why = mismatch(place, platform, arch, 'main');
      if (why === null) return place;
      throw wrong(`${place}, ${why}`);
    }
  }
  if (isDirectory(given) || placesOf(given).some(isDirectory)) {
    throw wrong(`the folder ${given}, which holds no main module`, 'HELLO_ADDON_NOT_FOUND');
  }
  throw wrong(`${given}, which does not exist`, 'HELLO_ADDON_NOT_FOUND');
}

// The programmatic form of the path setting, for packagers: set before the
// package loads its module; afterwards it would change nothing, so it throws.
const setting = { path: null, loaded: null };

function setNativePath(given) {
  if (typeof given !== 'string' || given === '') {
    throw new TypeError(`${PACKAGE}: setNativePath takes the path of the modules' folder or of the main module`);
  }
  if (setting.loaded) {
    throw new Error(`${PACKAGE}: the native module is already loaded, from ${setting.loaded}; call setNativePath ` +
      `before the first require('${PACKAGE}')`);
  }
  setting.path = path.resolve(given);
}

// The main module file to load, or an error that says what to do.
function locate(root, { env = process.env, platform = process.platform, arch = process.arch, nativePath } = {}) {
  const target = `${platform}-${arch}`;
  const given = nativePath ?? setting.path;
  if (given) return fromSetting(path.resolve(given), 'setNativePath()', platform, arch);
  if (env.HELLO_ADDON_PATH) return fromSetting(path.resolve(env.HELLO_ADDON_PATH), 'HELLO_ADDON_PATH', platform, arch);

  const tried = [];
  if (!env.PREBUILDS_ONLY) {
    for (const config of ['Release', 'Debug']) {
      const folder = path.join(root, 'build', config);
      const before = tried.length;
      const file = pickIn(folder, MODULES.main.built, platform, arch, 'main', tried);
      if (file) return file;
      if (tried.length === before) tried.push({ file: path.join(folder, MODULES.main.built[0]), why: 'not found' });
    }
  }
  const packaged = findPlatformPackage(root, platform, arch, tried);
  if (packaged) return packaged;
  const prebuild = findPrebuild(root, platform, arch, tried);
  if (prebuild) return prebuild;
  throw notFound(root, target, tried);
}

// The package's own call: the module it loads, after which the setting is
// fixed.
function locatePackage(root) {
  const file = locate(root);
  setting.loaded = file;
  return file;
}

function notFound(root, target, tried) {
  const name = platformPackage(...target.split('-'));
  const version = versionOf(root);
  let first;
  if (TARGETS[target]) {
    const wanted = version ? `${name}@${version}` : name;
    first = `${PACKAGE}: no native module for ${target}: the platform package ${wanted}, which npm installs with ` +
      `${PACKAGE} for that target, is not in this tree. Reinstall for the target the app runs on, optional ` +
      `dependencies included (npm install --os=${target.split('-')[0]} --cpu=${target.split('-')[1]}, without ` +
      `--omit=optional or --no-optional), or list ${wanted} in the app's dependencies. In a packaged app, unpack ` +
      '*.node files (app.asar.unpacked) or set HELLO_ADDON_PATH to the folder that holds the modules.';
  } else {
    first = `${PACKAGE}: ${target} is not supported: its native modules are built for ` +
      `${Object.entries(TARGETS).map(([t, what]) => `${t} (${what})`).join(', ')}. Elsewhere, build one in a ` +
      'checkout (npm ci && npm run build) and set HELLO_ADDON_PATH to its build/Release folder.';
  }
  // An unsupported target is told in one line; otherwise where it looked follows.
  const error = new Error(TARGETS[target] ? `${first}\nTried:\n${tried.map(({ file, why }) => `  ${file} (${why})`).join('\n')}` : first);
  error.code = TARGETS[target] ? 'HELLO_ADDON_NOT_FOUND' : 'HELLO_ADDON_UNSUPPORTED';
  error.tried = tried.map(({ file }) => file);
  return error;
}

// The companion module beside the main module's file: its name with "apps"
// for "addon" first, then the names it is built and shipped under.
function companionOf(mainFile, { platform = process.platform, arch = process.arch } = {}) {
  const folder = path.dirname(mainFile);
  const base = path.basename(mainFile);
  const names = [];
  if (base.includes('addon')) names.push(base.replace('addon', 'apps'));
  names.push(...namesOf('companion'));
  const tried = [];
  for (const name of [...new Set(names)]) {
    const file = path.join(folder, name);
    if (!isFile(file)) continue;
    const why = mismatch(file, platform, arch, 'companion');
    if (why === null) return file;
    tried.push(`${name} (${why})`);
  }
  const error = new Error(`${PACKAGE}: the companion module "${MODULES.companion.id}" is not ` +
    `beside the main module ${mainFile}: ${tried.length ? `found only ${tried.join(', ')}` : `no ${namesOf('companion')
      .join(' or ')} there`}; both ship together, so reinstall ${PACKAGE} for ${platform}-${arch}, or ` +
    'point the path setting at a folder that holds both');
  error.code = 'HELLO_ADDON_NOT_FOUND';
  error.tried = names.map((name) => path.join(folder, name));
  throw error;
}

module.exports = {
  locate, locatePackage, companionOf, setNativePath, findPrebuild, findPlatformPackage, builtFor, moduleKind,
  unpackedPath, platformPackage, TARGETS, MODULES,
};
