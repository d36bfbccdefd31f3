'use strict';
// Which addon.node the package loads, and why. Plain file checks, no loading,
// so that the install script asks the same questions and the answers can be
// tested against any layout.
//
// In order: the file HELLO_ADDON_PATH names, when it is set (an app whose
// packager moves the module says where it is, and nothing else is tried);
// else a build of this checkout (build/Release, then build/Debug) when its
// header says it was built for this platform and architecture, unless
// PREBUILDS_ONLY is set; then the prebuilt module for them in
// prebuilds/<platform>-<arch>/. A build is judged by its header, not by a
// record of how it was made: a tree installed on Linux and packaged for
// Windows carries a Linux build/Release beside the Windows prebuild, and
// whatever put the file there, it must not shadow the one that loads.
//
// Inside an Electron archive (…/app.asar/…) a module cannot be loaded: every
// path is looked for first in the unpacked folder beside it
// (…/app.asar.unpacked/…), where packagers put .node files.
const fs = require('node:fs');
const path = require('node:path');

// The same path in the archive's unpacked folder; unchanged outside one.
function unpackedPath(file) {
  return file.replace(/\.asar(?=[\\/]|$)/, '.asar.unpacked');
}

// The places a file may be: unpacked first.
function placesOf(file) {
  const unpacked = unpackedPath(file);
  return unpacked === file ? [file] : [unpacked, file];
}

function isFile(file) {
  try {
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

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

const familyOf = (platform) => (platform === 'win32' ? 'pe' : platform === 'darwin' ? 'macho' : 'elf');
const FAMILY_NAMES = { pe: 'Windows', elf: 'Linux', macho: 'macOS' };

// Why a file does not suit the target, or null when it does. A file whose
// header is not understood is left for the loader to judge.
function mismatch(file, platform, arch) {
  const format = builtFor(file);
  if (format === null) return null;
  if (format.family !== familyOf(platform) || (format.arch !== null && format.arch !== arch)) {
    return `built for ${FAMILY_NAMES[format.family]} ${format.arch || 'on another machine'}, not ${platform}-${arch}`;
  }
  return null;
}

// A prebuilt Node-API module for the target in <root>/prebuilds, or null:
// hello-addon.<tags>.node, picked by its name, since the folder also holds the
// companion module behind watchApps (hello-apps.napi.node). `tried` collects
// where it looked and why nothing there would do.
function findPrebuild(root, platform, arch, tried = []) {
  for (const folder of placesOf(path.join(root, 'prebuilds', `${platform}-${arch}`))) {
    let names;
    try {
      names = fs.readdirSync(folder).filter((name) => name.endsWith('.node') && name.split('.')[0] === 'hello-addon' &&
        name.split('.').includes('napi')).sort();
    } catch {
      tried.push({ file: folder, why: 'no such folder' });
      continue;
    }
    if (names.length === 0) tried.push({ file: folder, why: 'no Node-API module in it' });
    for (const name of names) {
      const file = path.join(folder, name);
      const why = mismatch(file, platform, arch);
      if (why === null) return file;
      tried.push({ file, why });
    }
  }
  return null;
}

// The module file to load, or an error that names every path tried and what
// to do.
function locate(root, { env = process.env, platform = process.platform, arch = process.arch } = {}) {
  const target = `${platform}-${arch}`;
  const tried = [];
  const take = (file, why) => {
    for (const place of placesOf(file)) {
      if (!isFile(place)) {
        tried.push({ file: place, why: 'not found' });
        continue;
      }
      const wrong = mismatch(place, platform, arch);
      if (wrong === null) return place;
      tried.push({ file: place, why: wrong });
    }
    return null;
  };

  if (env.HELLO_ADDON_PATH) {
    const file = take(path.resolve(env.HELLO_ADDON_PATH));
    if (file) return file;
    throw notFound(target, tried, 'HELLO_ADDON_PATH names the module file; set it to an addon.node built for ' +
      `${target}, or unset it to use the package's own`);
  }
  if (!env.PREBUILDS_ONLY) {
    for (const config of ['Release', 'Debug']) {
      const file = take(path.join(root, 'build', config, 'addon.node'));
      if (file) return file;
    }
  }
  const prebuild = findPrebuild(root, platform, arch, tried);
  if (prebuild) return prebuild;
  const shipped = shippedTargets(root);
  throw notFound(target, tried, `the package has prebuilt modules for ${shipped.join(', ') || 'no target'}; ` +
    'elsewhere its install script builds one (run `npm rebuild hello-addon` on the machine that runs it, with ' +
    'install scripts allowed, CMake and a C++17 compiler). In a packaged app, unpack *.node files ' +
    '(app.asar.unpacked) or set HELLO_ADDON_PATH to the module file');
}

function shippedTargets(root) {
  for (const folder of placesOf(path.join(root, 'prebuilds'))) {
    try {
      return fs.readdirSync(folder).sort();
    } catch {
      // the next place
    }
  }
  return [];
}

function notFound(target, tried, advice) {
  const error = new Error(`hello-addon: no native module for ${target} was found. Tried:\n` +
    tried.map(({ file, why }) => `  ${file} (${why})\n`).join('') + `What to do: ${advice}.`);
  error.code = 'HELLO_ADDON_NOT_FOUND';
  error.tried = tried.map(({ file }) => file);
  return error;
}

module.exports = { locate, findPrebuild, builtFor, unpackedPath };
