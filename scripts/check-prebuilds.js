#!/usr/bin/env node
'use strict';
// Static checks of the Windows modules, read with llvm-readobj (it reads every
// PE machine: x64, x86 and ARM64):
//   node scripts/check-prebuilds.js [--no-node-exe] [FILE[=ARCH]...]
// With no FILE, every prebuilds/win32-<arch>/ there is, which must hold each
// of the package's modules (MODULES below). Each module must be built for its
// architecture, export only its registration entries (the global symbols of
// its version script, the list its host build exports too, so the same on
// every architecture), import eagerly only Windows system DLLs, bind
// "node.exe" only through the delay-load table, and delay-import only names
// that the real node.exe of its architecture exports (the node-win-* package,
// fetched into the cache by scripts/wine/fetch-node-win.sh; --no-node-exe leaves
// that rule out). Stripped: no debug sections. Prints one line per file and
// rule broken, and exits non-zero if any was.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const repo = path.join(__dirname, '..');

const MACHINES = { x64: 'IMAGE_FILE_MACHINE_AMD64', ia32: 'IMAGE_FILE_MACHINE_I386', arm64: 'IMAGE_FILE_MACHINE_ARM64' };

// What a Windows installation always has. The C++ runtime and winpthread are
// linked in; a DLL of theirs here would not be found on a user's machine.
const SYSTEM_DLLS = ['kernel32.dll', 'advapi32.dll', 'user32.dll', 'shell32.dll', 'ole32.dll', 'oleaut32.dll',
  'msvcrt.dll', 'ucrtbase.dll', 'ntdll.dll', 'shlwapi.dll', 'bcrypt.dll', 'ws2_32.dll'];
const isSystemDll = (dll) => SYSTEM_DLLS.includes(dll.toLowerCase()) || /^api-ms-win-[a-z0-9-]+\.dll$/i.test(dll);

// The package's Node-API modules: the prebuild's file name, the build's, and
// the version script that lists what the module exports.
const MODULES = [
  { prebuild: 'hello-addon.napi.node', built: 'addon.node', versionScript: 'cmake/exports.map' },
  { prebuild: 'hello-apps.napi.node', built: 'apps.node', versionScript: 'cmake/apps-exports.map' },
];
function moduleOf(file) {
  const name = path.basename(file);
  const found = MODULES.find((m) => m.prebuild === name || m.built === name);
  if (!found) throw new Error(`${file}: not one of the package's modules (${MODULES.map((m) => m.prebuild)})`);
  return found;
}

// A module's registration entries: the one list, shared with its ELF build.
function registrationExports(file = MODULES[0].prebuild) {
  const script = moduleOf(file).versionScript;
  const map = fs.readFileSync(path.join(repo, script), 'utf8');
  const global = /global:([^}]*?)(?:local:|})/s.exec(map);
  if (!global) throw new Error(`${script} has no global: list`);
  return global[1].split(';').map((s) => s.trim()).filter(Boolean).sort();
}

function readobj(file, ...options) {
  try {
    return execFileSync('llvm-readobj', [...options, file], { encoding: 'utf8', maxBuffer: 256 << 20 });
  } catch (error) {
    if (error.code === 'ENOENT') throw new Error('llvm-readobj not found (Debian: apt-get install llvm)');
    throw new Error(`llvm-readobj ${options.join(' ')} ${file} failed: ${error.stderr || error.message}`);
  }
}

// The "Key { ... }" blocks at one indentation of llvm-readobj's output.
function blocks(text, key, indent = '') {
  const re = new RegExp(`^${indent}${key} \\{\\n([\\s\\S]*?)^${indent}\\}`, 'gm');
  return [...text.matchAll(re)].map((m) => m[1]);
}
const field = (block, name) => (new RegExp(`^\\s*${name}: (.*)$`, 'm').exec(block) || [])[1];

function headers(file) {
  const text = readobj(file, '--file-headers', '--sections');
  const num = (name) => parseInt(field(text, name), 16);
  return {
    machine: (field(text, 'Machine') || '').split(' ')[0],
    pe32plus: num('Magic') === 0x20b,
    delayDirectory: num('DelayImportDescriptorRVA'),
    sections: blocks(text, 'Section', '  ').map((b) => ({
      name: field(b, 'Name').split(' ')[0],
      address: parseInt(field(b, 'VirtualAddress'), 16),
      virtualSize: parseInt(field(b, 'VirtualSize'), 16),
      rawSize: parseInt(field(b, 'RawDataSize'), 16),
      rawOffset: parseInt(field(b, 'PointerToRawData'), 16),
    })),
  };
}

function peExports(file) {
  return blocks(readobj(file, '--coff-exports'), 'Export').map((b) => field(b, 'Name')).filter(Boolean);
}

// The eager import table's DLLs, and the delay-imported names by DLL as
// llvm-readobj reads them through the data directory.
function importTables(file) {
  const text = readobj(file, '--coff-imports');
  const names = (b) => [...b.matchAll(/^\s*Symbol: (\S*) \(\d+\)$/gm)].map((m) => m[1]);
  const delayed = {};
  for (const b of blocks(text, 'DelayImport')) delayed[field(b, 'Name')] = names(b);
  return { eager: blocks(text, 'Import').map((b) => field(b, 'Name')), delayed };
}

// The delay-load descriptors read from the image itself. GNU ld (mingw-w64's
// x64 and x86 builds) leaves the data directory entry empty: the descriptor
// that dlltool's delay library brings is then found by its shape, an
// RVA-based ImgDelayDescr whose name, module handle and tables lie in the
// image and whose name table lists names by RVA.
function delayDescriptors(file, head) {
  const image = fs.readFileSync(file);
  const at = (rva, length = 1) => {
    const s = head.sections.find((x) => rva >= x.address && rva + length <= x.address + Math.min(x.rawSize, x.virtualSize));
    return s ? s.rawOffset + (rva - s.address) : -1;
  };
  const inImage = (rva) => head.sections.some((x) => rva >= x.address && rva < x.address + Math.max(x.rawSize, x.virtualSize));
  const cString = (rva) => {
    const start = at(rva);
    if (start < 0) return null;
    const end = image.indexOf(0, start);
    return end < 0 || end - start > 255 ? null : image.toString('latin1', start, end);
  };
  const thunk = head.pe32plus ? 8 : 4;
  const decode = (offset) => {
    if (offset < 0 || offset + 32 > image.length) return null;
    const [attributes, nameRva, handleRva, iatRva, intRva] = [0, 4, 8, 12, 16].map((o) => image.readUInt32LE(offset + o));
    if (attributes !== 1 || !nameRva || !handleRva || !iatRva || !intRva) return null;
    if (![handleRva, iatRva].every(inImage)) return null;
    const dll = cString(nameRva);
    if (!dll || !/^[\w.-]+\.(dll|exe)$/i.test(dll)) return null;
    const names = [];
    for (let entry = intRva; ; entry += thunk) {
      const o = at(entry, thunk);
      if (o < 0) return null;
      const value = thunk === 8 ? image.readBigUInt64LE(o) : BigInt(image.readUInt32LE(o));
      if (value === 0n) break;
      if (value >> BigInt(thunk * 8 - 1)) return null;  // by ordinal: not what we link
      const name = cString(Number(value) + 2);
      if (!name || !/^[A-Za-z_]\w*$/.test(name)) return null;
      names.push(name);
      if (names.length > 4096) return null;
    }
    return names.length ? { dll, names } : null;
  };
  const found = [];
  if (head.delayDirectory) {
    for (let rva = head.delayDirectory; ; rva += 32) {
      const d = decode(at(rva, 32));
      if (!d) break;
      found.push(d);
    }
    return found;
  }
  for (const s of head.sections) {
    for (let o = s.rawOffset; o + 32 <= s.rawOffset + Math.min(s.rawSize, s.virtualSize); o += 4) {
      const d = decode(o);
      if (d) found.push(d);
    }
  }
  return found;
}

// The names a node.exe exports, read once per file.
const nodeExports = new Map();
function namesOf(nodeExe) {
  if (!nodeExports.has(nodeExe)) nodeExports.set(nodeExe, new Set(peExports(nodeExe)));
  return nodeExports.get(nodeExe);
}

// The newest node.exe of that architecture already in the cache, or null.
function cachedNodeExe(arch) {
  const cache = process.env.HELLO_CACHE || path.join(process.env.HOME || '/tmp', '.cache', 'hello-addon');
  const pkg = `node-win-${arch === 'ia32' ? 'x86' : arch}-`;
  let entries = [];
  try { entries = fs.readdirSync(cache); } catch { return null; }
  const versions = entries.filter((d) => d.startsWith(pkg) && fs.existsSync(path.join(cache, d, 'node.exe')))
    .map((d) => d.slice(pkg.length).split('.').map(Number))
    .sort((a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2]);
  return versions.length ? path.join(cache, pkg + versions.pop().join('.'), 'node.exe') : null;
}

const fetched = new Map();
function fetchNodeExe(arch) {
  if (!fetched.has(arch)) {
    fetched.set(arch, execFileSync('bash', [path.join(repo, 'scripts', 'wine', 'fetch-node-win.sh')],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, HELLO_ARCH: arch } }).trim());
  }
  return fetched.get(arch);
}

// Every rule the module at FILE breaks, as messages; empty when it passes.
// nodeExe: that architecture's node.exe, or null to leave its rule out;
// stripped: false for a build directory's module, which keeps its symbols;
// as: the module's file name when FILE is named otherwise.
function checkModule(file, arch, { nodeExe = null, stripped = true, as = file } = {}) {
  const broken = [];
  const rule = (name, ok, detail) => { if (!ok) broken.push(`${name}: ${detail}`); };
  const head = headers(file);
  rule('machine', head.machine === MACHINES[arch], `is ${head.machine || 'unknown'}, ${arch} needs ${MACHINES[arch]}`);

  const wanted = registrationExports(as);
  const exported = peExports(file).sort();
  rule('exports', JSON.stringify(exported) === JSON.stringify(wanted),
    `exports [${exported.join(', ')}], only the registration entries [${wanted.join(', ')}] may be exported`);

  const { eager, delayed } = importTables(file);
  rule('eager imports', eager.some((dll) => /^kernel32\.dll$/i.test(dll)), `no import table read (found [${eager}])`);
  const strays = eager.filter((dll) => !isSystemDll(dll));
  rule('eager imports', strays.length === 0, `imports [${strays.join(', ')}] when loaded; only Windows system DLLs may be`);

  const descriptors = delayDescriptors(file, head);
  const read = head.delayDirectory ? 'the delay-import directory' : 'the delay-load descriptor (no directory entry, as GNU ld links)';
  const node = descriptors.filter((d) => d.dll.toLowerCase() === 'node.exe');
  rule('delay load', node.length === 1, `${read}: ${node.length} descriptors for node.exe, 1 needed ` +
    `(found ${descriptors.map((d) => d.dll).join(', ') || 'none'})`);
  const others = descriptors.filter((d) => d.dll.toLowerCase() !== 'node.exe').map((d) => d.dll);
  rule('delay load', others.length === 0, `delay-loads [${others}]; only node.exe is bound by the module's hook`);
  const names = node.flatMap((d) => d.names);
  // llvm-readobj reads the same table when the directory points at it.
  if (head.delayDirectory) {
    const listed = delayed['node.exe'] || [];
    rule('delay load', JSON.stringify(listed) === JSON.stringify(names),
      `llvm-readobj lists ${listed.length} node.exe names, the descriptor ${names.length}`);
  }
  const napi = names.filter((n) => /^(napi|node_api)_/.test(n));
  rule('delay load', names.length > 0 && napi.length === names.length,
    `node.exe names that are not Node-API: [${names.filter((n) => !napi.includes(n))}]`);
  if (nodeExe) {
    const known = namesOf(nodeExe);
    const missing = names.filter((n) => !known.has(n));
    rule('node.exe exports', missing.length === 0,
      `${path.basename(path.dirname(nodeExe))}/node.exe does not export [${missing.join(', ')}]`);
  }

  const debug = head.sections.filter((s) => s.name.startsWith('.debug'));
  rule('stripped', !stripped || debug.length === 0, `has debug sections [${debug.map((s) => s.name)}]`);
  return { broken, delayImports: names, read };
}

const prebuildPath = (arch, name = MODULES[0].prebuild) => path.join(repo, 'prebuilds', `win32-${arch}`, name);

function main(argv) {
  const useNodeExe = !argv.includes('--no-node-exe');
  let targets = argv.filter((a) => !a.startsWith('--')).map((a) => {
    const [file, arch] = a.split('=');
    const guessed = arch || (/win32-(x64|ia32|arm64)/.exec(file) || [])[1];
    if (!MACHINES[guessed]) throw new Error(`${file}: say its architecture, FILE=x64|ia32|arm64`);
    return { file, arch: guessed };
  });
  if (targets.length === 0) {
    targets = Object.keys(MACHINES).filter((arch) => fs.existsSync(path.dirname(prebuildPath(arch))))
      .flatMap((arch) => MODULES.map((m) => ({ file: prebuildPath(arch, m.prebuild), arch })));
    if (targets.length === 0) throw new Error('no prebuilds/win32-*/ (npm run build:windows)');
  }
  let failed = 0;
  for (const { file, arch } of targets) {
    const shown = path.relative(process.cwd(), file) || file;
    if (!fs.existsSync(file)) {
      console.log(`check-prebuilds: FAIL ${shown}: missing`);
      failed++;
      continue;
    }
    const { broken, delayImports, read } = checkModule(file, arch, { nodeExe: useNodeExe ? fetchNodeExe(arch) : null });
    for (const b of broken) console.log(`check-prebuilds: FAIL ${shown} (${arch}): ${b}`);
    if (broken.length) failed++;
    else {
      console.log(`check-prebuilds: ok ${shown} (${arch}): ${registrationExports(file).join(', ')} exported, ` +
        `${delayImports.length} Node-API names delay-loaded from node.exe (${read})` +
        `${useNodeExe ? ', all exported by its node.exe' : ''}`);
    }
  }
  return failed ? 1 : 0;
}

if (require.main === module) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (error) {
    console.error(`check-prebuilds: error: ${error.message}`);
    process.exitCode = 2;
  }
}

module.exports = { MACHINES, MODULES, registrationExports, peExports, importTables, checkModule, prebuildPath, cachedNodeExe };
