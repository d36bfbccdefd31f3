'use strict';
// One way to set up the machine a test needs, on both builds: on the host
// build, files below a fresh stand-in root (see docs/standin.md); on Windows,
// the real machine.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { isWindows } = require('./addon');

let root = null;

// Call before the module is loaded: the stand-in reads its root from the
// environment, and some facts (the composition entry point) only at load.
function create({ composition = true } = {}) {
  if (isWindows) return null;
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-standin-'));
  fs.mkdirSync(path.join(root, 'system'), { recursive: true });
  if (!composition) fs.writeFileSync(path.join(root, 'system', 'no-composition'), '');
  process.env.HELLO_STANDIN_ROOT = root;
  process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
  return root;
}

function standinRoot() {
  if (root === null) throw new Error('machine.create() was not called');
  return root;
}

// A drive letter backed by a directory (host build); on Windows the drive
// must exist already.
function addDrive(letter) {
  if (isWindows) return `${letter}:\\`;
  fs.mkdirSync(path.join(standinRoot(), 'drives', letter.toUpperCase()), { recursive: true });
  return `${letter}:\\`;
}

// The directory behind a Windows path on this build.
function hostPath(windowsPath) {
  if (isWindows) return windowsPath;
  const m = /^([A-Za-z]):[\\/]?(.*)$/.exec(windowsPath);
  if (!m) return windowsPath.replace(/\\/g, '/');
  return path.join(standinRoot(), 'drives', m[1].toUpperCase(), ...m[2].split(/[\\/]/).filter(Boolean));
}

// A drive letter that the machine does not have.
function missingDrive() {
  for (const letter of 'QRSTUVWXY') {
    if (isWindows ? !fs.existsSync(`${letter}:\\`) : !fs.existsSync(hostPath(`${letter}:\\`))) return letter;
  }
  throw new Error('no free drive letter');
}

function setOsBuild(build) {
  fs.writeFileSync(path.join(standinRoot(), 'system', 'build'), String(build));
}

// Calls of user32's SetWindowCompositionAttribute made so far (host build).
function compositionCalls() {
  const file = path.join(standinRoot(), 'system', 'composition.log');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((line) => {
    const call = {};
    for (const pair of line.split(' ')) {
      const [k, v] = pair.split('=');
      call[k] = Number(v);
    }
    return call;
  });
}

// ---- registry ---------------------------------------------------------------
// Keys are full paths with the root first ("HKEY_CURRENT_USER\\SOFTWARE\\...",
// or HKCU / HKLM). A value is a string (REG_SZ) or one of reg.* below; null
// deletes it. On the host build the stand-in's files are written; on Windows
// one `reg import` of a generated .reg file does a whole batch.

function utf16z(text) {
  return Buffer.from(`${text}\0`, 'utf16le');
}

// Each gives the {type, bytes} stored.
const reg = {
  sz: (text) => ({ type: 1, bytes: utf16z(text) }),
  expand: (text) => ({ type: 2, bytes: utf16z(text) }),
  multi: (strings) => ({ type: 7, bytes: Buffer.concat([...strings.map(utf16z), Buffer.alloc(2)]) }),
  dword: (number) => {
    const bytes = Buffer.alloc(4);
    bytes.writeUInt32LE(number >>> 0);
    return { type: 4, bytes };
  },
  // Exactly these bytes with this type (REG_BINARY is 3).
  raw: (type, bytes) => ({ type, bytes: Buffer.from(bytes) }),
};

const HIVES = {
  HKCU: 'HKEY_CURRENT_USER', HKEY_CURRENT_USER: 'HKEY_CURRENT_USER',
  HKLM: 'HKEY_LOCAL_MACHINE', HKEY_LOCAL_MACHINE: 'HKEY_LOCAL_MACHINE',
};

function splitKey(keyPath) {
  const [hive, ...parts] = keyPath.split('\\').filter(Boolean);
  if (!HIVES[hive]) throw new Error(`unknown registry root in ${keyPath}`);
  return [HIVES[hive], ...parts];
}

const canonicalKey = (keyPath) => splitKey(keyPath).join('\\');

const UNINSTALL = 'SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall';
// The three places the module searches, in its order.
const uninstallLocations = {
  user: `HKEY_CURRENT_USER\\${UNINSTALL}`,
  machine: `HKEY_LOCAL_MACHINE\\${UNINSTALL}`,
  machine32: `HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall`,
};

function uninstallKey(location, subkey) {
  if (!uninstallLocations[location]) throw new Error(`unknown location ${location}`);
  return `${uninstallLocations[location]}\\${subkey}`;
}

const toValue = (value) => (typeof value === 'string' ? reg.sz(value) : value);

// The stand-in's file names (docs/standin.md): '%' and '/' as %XX, and a key
// name's leading '=' or '.'.
function encodeName(name, isKey) {
  return [...name].map((c, i) => (c === '%' || c === '/' || (isKey && i === 0 && (c === '=' || c === '.'))
    ? `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}` : c)).join('');
}
const decodeName = (entry) => entry.replace(/%([0-9A-Fa-f]{2})/g, (m, hex) => String.fromCharCode(parseInt(hex, 16)));
// The stand-in's case folding.
const fold = (text) => text.replace(/[a-z\u00e0-\u00fe]/g,
  (c) => (c === '\u00f7' ? c : String.fromCharCode(c.charCodeAt(0) - 0x20)));

function isDirectory(p) {
  try { return fs.statSync(p).isDirectory(); } catch { return false; }
}

// Host directory of a key, resolved case-insensitively as the stand-in does;
// null when missing and not asked to create. listings caches directory
// listings (folded name -> entry) over one batch.
function hostKeyDir(keyPath, create, listings = new Map()) {
  const [hive, ...parts] = splitKey(keyPath);
  let dir = path.join(standinRoot(), 'registry', hive);
  if (create) fs.mkdirSync(dir, { recursive: true });
  for (const part of parts) {
    let next = null;
    const exact = path.join(dir, encodeName(part, true));
    if (isDirectory(exact)) {
      next = exact;
    } else if (isDirectory(dir)) {
      if (!listings.has(dir)) {
        listings.set(dir, new Map(fs.readdirSync(dir, { withFileTypes: true }).filter((e) => e.isDirectory())
          .map((e) => [fold(decodeName(e.name)), e.name])));
      }
      const found = listings.get(dir).get(fold(part));
      if (found) next = path.join(dir, found);
    }
    if (next === null) {
      if (!create) return null;
      next = exact;
      fs.mkdirSync(next);
      if (listings.has(dir)) listings.get(dir).set(fold(part), path.basename(next));
    }
    dir = next;
  }
  return dir;
}

function hostValueFile(dir, name) {
  const found = fs.readdirSync(dir, { withFileTypes: true })
    .find((e) => e.isFile() && e.name.startsWith('=') && fold(decodeName(e.name.slice(1))) === fold(name));
  return found ? path.join(dir, found.name) : null;
}

function regFileText(body) {
  return `Windows Registry Editor Version 5.00\r\n\r\n${body}`;
}

function regValueLine(name, value) {
  const quoted = name === '' ? '@' : `"${name.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
  if (value == null) return `${quoted}=-`;
  const { type, bytes } = toValue(value);
  if (type === 4 && bytes.length === 4) return `${quoted}=dword:${bytes.readUInt32LE().toString(16).padStart(8, '0')}`;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join(',');
  return `${quoted}=${type === 3 ? 'hex' : `hex(${type.toString(16)})`}:${hex}`;
}

// A 32-bit reg.exe (the one a 32-bit Node.js or module starts) would write
// HKLM\Software into the 32-bit view; the fixtures live in the 64-bit one.
// Wine's 32-bit reg import deletes ([-key]) in the 32-bit view whatever it is
// told, so a 32-bit Node.js runs the 64-bit reg.exe, which a 32-bit process
// reaches through Sysnative.
const REG_VIEW = '/reg:64';
const REG = isWindows && process.arch === 'ia32' ? `${process.env.SystemRoot}\\Sysnative\\reg.exe` : 'reg';

let regFileCount = 0;
function regImport(text) {
  const file = path.join(os.tmpdir(), `hello-fixture-${process.pid}-${regFileCount++}.reg`);
  fs.writeFileSync(file, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]));
  try {
    const run = spawnSync(REG, ['import', file, REG_VIEW], { encoding: 'utf8', windowsHide: true });
    if (run.error) throw run.error;
    // reg.exe reports its errors on stdout.
    if (run.status !== 0) throw new Error(`reg import failed (${run.status}): ${run.stdout}${run.stderr}`);
  } finally {
    fs.rmSync(file, { force: true });
  }
}

function writeKeys(keys) {
  if (isWindows) {
    const body = Object.entries(keys).map(([keyPath, values]) =>
      [`[${canonicalKey(keyPath)}]`, ...Object.entries(values).map(([n, v]) => regValueLine(n, v)), ''].join('\r\n'));
    regImport(regFileText(`${body.join('\r\n')}\r\n`));
    return;
  }
  const listings = new Map();
  for (const [keyPath, values] of Object.entries(keys)) {
    const dir = hostKeyDir(keyPath, true, listings);
    for (const [name, value] of Object.entries(values)) {
      const old = hostValueFile(dir, name);
      if (old) fs.rmSync(old);
      if (value == null) continue;
      const { type, bytes } = toValue(value);
      const head = Buffer.alloc(4);
      head.writeUInt32LE(type);
      fs.writeFileSync(path.join(dir, `=${encodeName(name, false)}`), Buffer.concat([head, bytes]));
    }
  }
}

// Under Windows the test processes share one registry, and a scan by index
// skips a subkey when another process adds or removes one before it in the
// meantime. So the processes that write keys take turns: each holds the turn
// from its first setKeys until it exits.
let registryTurn = false;
function takeRegistryTurn() {
  if (!isWindows || registryTurn) return;
  const lock = path.join(os.tmpdir(), 'hello-addon-registry.lock');
  const owner = path.join(lock, 'pid');
  const pause = new Int32Array(new SharedArrayBuffer(4));
  for (;;) {
    try {
      fs.mkdirSync(lock);
      fs.writeFileSync(owner, String(process.pid));
      break;
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
    }
    // A turn left behind by a process that died is taken over.
    let pid = NaN;
    try { pid = Number(fs.readFileSync(owner, 'utf8')); } catch {}
    let alive = true;
    if (Number.isInteger(pid) && pid > 0) {
      try { process.kill(pid, 0); } catch (error) { alive = error.code === 'EPERM'; }
    }
    if (!alive) fs.rmSync(lock, { recursive: true, force: true });
    else Atomics.wait(pause, 0, 0, 100);
  }
  registryTurn = true;
  // Registered after the key removal at exit, so it runs after it.
  process.on('exit', () => fs.rmSync(lock, { recursive: true, force: true }));
}

// Keys added through setKeys and not deleted yet.
const addedKeys = new Set();

// Creates the keys (and missing parents) and sets their values; other values
// of an existing key stay. The keys are remembered for removeAddedKeys.
function setKeys(keys) {
  takeRegistryTurn();
  writeKeys(keys);
  for (const keyPath of Object.keys(keys)) addedKeys.add(canonicalKey(keyPath));
}

// Deletes the keys with everything below them; a missing key is no error.
function deleteKeys(keyPaths) {
  if (keyPaths.length === 0) return;
  if (isWindows) {
    regImport(regFileText(keyPaths.map((k) => `[-${canonicalKey(k)}]\r\n`).join('\r\n')));
  } else {
    const listings = new Map();
    for (const keyPath of keyPaths) {
      const dir = hostKeyDir(keyPath, false, listings);
      if (dir) fs.rmSync(dir, { recursive: true, force: true });
    }
  }
  const gone = keyPaths.map((k) => fold(canonicalKey(k)));
  for (const added of addedKeys) {
    const folded = fold(added);
    if (gone.some((g) => folded === g || folded.startsWith(`${g}\\`))) addedKeys.delete(added);
  }
}

// Removes what setKeys added in this process. Parents it created stay: other
// test processes may be using them (the Uninstall keys themselves).
function removeAddedKeys() {
  deleteKeys([...addedKeys]);
}

// Under Windows the keys outlive the process: take them away on every exit.
if (isWindows) process.on('exit', () => { if (addedKeys.size > 0) removeAddedKeys(); });

// A string value as stored (REG_SZ or REG_EXPAND_SZ, up to its first NUL), or
// null when the key or the value is missing.
function readString(keyPath, name) {
  if (isWindows) {
    const run = spawnSync(REG, ['query', canonicalKey(keyPath), '/v', name, REG_VIEW], { encoding: 'utf8', windowsHide: true });
    if (run.status !== 0) return null;
    const line = run.stdout.split(/\r?\n/).find((l) => l.startsWith(`    ${name}    REG_`));
    const m = line && /^ {4}.*? {4}REG_(?:SZ|EXPAND_SZ) {4}(.*)$/.exec(line);
    return m ? m[1] : null;
  }
  const dir = hostKeyDir(keyPath, false);
  const file = dir && hostValueFile(dir, name);
  if (!file) return null;
  const text = fs.readFileSync(file).subarray(4).toString('utf16le');
  return text.split('\0')[0];
}

const MACHINE_ID_KEY = 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography';
const PRODUCT_NAME_KEY = 'HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS';

function standinOnly(what) {
  if (isWindows) throw new Error(`${what} is set only on the stand-in; the real machine keeps its own`);
}

// The machine identity on the stand-in: a string (or reg.* value), or null to
// remove the value. Under Windows read it with readString instead.
function setMachineId(value) {
  standinOnly('MachineGuid');
  writeKeys({ [MACHINE_ID_KEY]: { MachineGuid: value } });
}

function setProductName(value) {
  standinOnly('SystemProductName');
  writeKeys({ [PRODUCT_NAME_KEY]: { SystemProductName: value } });
}

// ---- programs that change the registry ----------------------------------------
// Installers and uninstallers for the tests, real programs on both builds: a
// script that the stand-in runs (host build), a .cmd file of reg.exe commands
// (Windows). Steps run in order: {wait: ms} (whole seconds under
// Windows), {waitFor: windowsPath} (until that file exists), {setKeys: {...}}
// as setKeys takes it (string values only), {deleteKeys: [...]}.

let programFolder = null;

// Makes the stand-in machine of the process that started this one the
// machine of this process too (a program the module started).
function attach() {
  if (isWindows) return;
  root = process.env.HELLO_STANDIN_ROOT;
  if (!root) throw new Error('HELLO_STANDIN_ROOT is not set');
}

function programsFolder() {
  if (programFolder !== null) return programFolder;
  if (isWindows) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-programs-'));
    process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
    programFolder = dir;
  } else {
    addDrive('C');
    programFolder = 'C:\\hello-programs';
    fs.mkdirSync(hostPath(programFolder), { recursive: true });
  }
  return programFolder;
}

// The Windows path of a program called name on this build: a .cmd file under
// Windows, where only that runs as a script.
function programPath(name) {
  return `${programsFolder()}\\${name}${isWindows ? '.cmd' : '.exe'}`;
}

function cmdText(text) {
  // Kept to what a quoted cmd.exe argument carries unchanged.
  if (/["%\r\n]|\\$/.test(text)) throw new Error(`not usable in a .cmd program: ${JSON.stringify(text)}`);
  return `"${text}"`;
}

function cmdScript(steps) {
  const lines = ['@echo off'];
  steps.forEach((step, i) => {
    if (step.wait !== undefined) lines.push(`ping -n ${Math.ceil(step.wait / 1000) + 1} 127.0.0.1 >nul`);
    if (step.waitFor !== undefined) {
      lines.push(`:wait${i}`, `if exist ${cmdText(step.waitFor)} goto done${i}`,
        'ping -n 2 127.0.0.1 >nul', `goto wait${i}`, `:done${i}`);
    }
    for (const [key, values] of Object.entries(step.setKeys || {})) {
      lines.push(`reg add ${cmdText(canonicalKey(key))} /f ${REG_VIEW} >nul`);
      for (const [name, value] of Object.entries(values)) {
        if (typeof value !== 'string') throw new Error('a .cmd program sets string values only');
        lines.push(`reg add ${cmdText(canonicalKey(key))} /v ${cmdText(name)} /t REG_SZ /d ${cmdText(value)} /f ${REG_VIEW} >nul`);
      }
    }
    for (const key of step.deleteKeys || []) lines.push(`reg delete ${cmdText(canonicalKey(key))} /f ${REG_VIEW} >nul 2>nul`);
  });
  lines.push('exit /b 0', '');
  return lines.join('\r\n');
}

// Writes the program and returns its Windows path. Keys that it sets count as
// added by this process, so that removeAddedKeys takes them away.
function addRegistryProgram(name, steps = []) {
  const file = programPath(name);
  // Its changes are this process's: it writes keys in this process's turn.
  if (steps.some((step) => step.setKeys || step.deleteKeys)) takeRegistryTurn();
  for (const step of steps) {
    for (const key of Object.keys(step.setKeys || {})) addedKeys.add(canonicalKey(key));
  }
  if (isWindows) {
    fs.writeFileSync(file, cmdScript(steps));
    return file;
  }
  // A node script of its own: no shell in between, so that nothing but node
  // runs under a sanitizer's preloaded runtime.
  const script = hostPath(file);
  fs.writeFileSync(`${script}.steps.json`, JSON.stringify(steps));
  fs.writeFileSync(script, `#!${process.execPath}\nrequire(${JSON.stringify(path.join(__dirname, 'program.js'))});\n`,
    { mode: 0o755 });
  return file;
}

// What a host-build program does (test/support/program.js).
async function runProgramSteps(steps) {
  for (const step of steps) {
    if (step.wait !== undefined) await new Promise((resolve) => setTimeout(resolve, step.wait));
    if (step.waitFor !== undefined) {
      // A program outlives the host that started it when that host was torn
      // down; once the test's machine is gone there is nothing left to wait for.
      while (!fs.existsSync(hostPath(step.waitFor)) && fs.existsSync(standinRoot())) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
    if (step.setKeys) writeKeys(step.setKeys);
    if (step.deleteKeys) deleteKeys(step.deleteKeys);
  }
}

function writeOrRemove(relative, content) {
  const file = path.join(standinRoot(), relative);
  if (content === null) {
    fs.rmSync(file, { force: true });
  } else {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  }
}

// One field of shell/appsfolder: null makes the shell fail to give that name.
function appsFolderField(name) {
  if (name === null) return '!fail';
  if (/[\t\r\n]/.test(name)) throw new Error(`an Apps-folder name cannot hold a tab or line break: ${JSON.stringify(name)}`);
  return name.startsWith('!') ? `!${name}` : name;
}

// The Apps folder's entries in enumeration order, each [displayName,
// parsingName] (host build). fail: 'open', 'enumerate' or 'next' makes that
// step of reading the folder fail.
function setAppsFolder(entries, { fail = null } = {}) {
  standinOnly('the Apps folder');
  writeOrRemove(path.join('shell', 'appsfolder'),
    entries.map(([name, parsing]) => `${appsFolderField(name)}\t${appsFolderField(parsing)}\n`).join(''));
  writeOrRemove(path.join('shell', 'appsfolder.fail'), fail);
}

// Whether the user declines the elevation prompt (host build).
function declineElevation(decline = true) {
  standinOnly('the elevation answer');
  writeOrRemove(path.join('system', 'elevation'), decline ? 'decline\n' : null);
}

// Whether the machine has the shell's explorer.exe (host build).
function setExplorer(present) {
  standinOnly('explorer.exe');
  writeOrRemove(path.join('system', 'no-explorer'), present ? null : '');
}

// A fixture file that the stand-in reads inside a native call, held open
// until the test answers (host build): the file becomes a named pipe, so the
// read waits, and the call with it, until answer(text) writes the text. So a
// test can hold an elevation prompt or a slow shell for as long as it needs.
// What is still held when the process exits is answered with nothing, so that
// no thread stays blocked.
function holdFile(relative) {
  standinOnly('a held fixture file');
  const file = path.join(standinRoot(), relative);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.rmSync(file, { force: true });
  const made = spawnSync('mkfifo', [file], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`mkfifo ${file} failed: ${made.stderr || made.error}`);
  let open = true;
  // Opening for writing without blocking succeeds only once a reader waits.
  const writer = () => {
    try {
      return fs.openSync(file, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
    } catch (error) {
      if (error.code === 'ENXIO') return null;
      throw error;
    }
  };
  const release = () => {
    if (!open) return;
    open = false;
    const fd = writer();
    if (fd !== null) fs.closeSync(fd);
    fs.rmSync(file, { force: true });
  };
  process.on('exit', release);
  return {
    // Waits for the reader (at most timeoutMs), then gives it text; afterwards
    // the file is an ordinary one holding text (removed when text is null).
    async answer(text, { timeoutMs = 20000 } = {}) {
      if (!open) throw new Error(`${relative} was answered already`);
      const until = Date.now() + timeoutMs;
      let fd;
      while ((fd = writer()) === null) {
        if (Date.now() > until) throw new Error(`nothing read ${relative} within ${timeoutMs} ms`);
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      open = false;
      process.off('exit', release);
      try {
        if (text) fs.writeSync(fd, text);
      } finally {
        fs.closeSync(fd);
      }
      fs.rmSync(file, { force: true });
      if (text !== null) fs.writeFileSync(file, text);
    },
    release,
  };
}

// An elevation prompt that stays open until answered (host build):
// prompt.answer('') grants it, prompt.answer('decline\n') declines it.
function holdElevationPrompt() {
  return holdFile(path.join('system', 'elevation'));
}

// An Apps folder whose reading waits until answered (host build).
function holdAppsFolder() {
  standinOnly('the Apps folder');
  const held = holdFile(path.join('shell', 'appsfolder'));
  return {
    answer: (entries, options) => held.answer(entries.map(([name, parsing]) =>
      `${appsFolderField(name)}\t${appsFolderField(parsing)}\n`).join(''), options),
    release: held.release,
  };
}

// CreateProcessW and ShellExecuteExW calls made so far (host build), as the
// stand-in records them.
function launches() {
  const file = path.join(standinRoot(), 'system', 'launches.log');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// CoInitialize/CoUninitialize calls so far (host build): {call, thread,
// depth, ...}; CoUninitialize also gives the live COM objects and CoTaskMem
// blocks of the process at that moment.
function comCalls() {
  const file = path.join(standinRoot(), 'shell', 'com.log');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => {
    const [call, ...pairs] = line.split(' ');
    const record = { call };
    for (const pair of pairs) {
      const [k, v] = pair.split('=');
      record[k] = Number(v);
    }
    return record;
  });
}

// A small program that exits by itself, at `name` (which may hold
// subdirectories) below a folder of the test's own; returns its Windows path.
// On the host build a shell script that notes its arguments in programRuns();
// under Windows a copy of hostname.exe, which prints the computer's name and
// ends.
let programDir = null;
function addProgram(name) {
  if (isWindows) {
    if (programDir === null) {
      programDir = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-launch-'));
      // A copy still running would refuse to go; the folder is in %TEMP% anyway.
      process.on('exit', () => { try { fs.rmSync(programDir, { recursive: true, force: true }); } catch {} });
    }
    const file = path.join(programDir, ...name.split('\\'));
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.copyFileSync(path.join(process.env.SystemRoot || 'C:\\windows', 'system32', 'hostname.exe'), file);
    return file;
  }
  const windowsPath = `C:\\ZqxLaunch\\${name}`;
  const file = hostPath(windowsPath);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const runs = `${file}.runs`;
  const quoted = `'${runs.replace(/'/g, "'\\''")}'`;
  fs.writeFileSync(file, [
    '#!/bin/sh',
    `{ for a in "$@"; do printf '%s\\037' "$a"; done; printf '\\n'; } >> ${quoted}`,
    '',
  ].join('\n'), { mode: 0o755 });
  return windowsPath;
}

// The argument lists of every finished run of a program made by addProgram
// (host build).
function programRuns(windowsPath) {
  standinOnly('the runs of a program');
  const runs = `${hostPath(windowsPath)}.runs`;
  if (!fs.existsSync(runs)) return [];
  return fs.readFileSync(runs, 'utf8').split('\n').filter((l, i, all) => i < all.length - 1)
    .map((line) => line.split('\x1f').slice(0, -1));
}

module.exports = {
  create, standinRoot, addDrive, hostPath, missingDrive, setOsBuild, compositionCalls,
  reg, uninstallLocations, uninstallKey, setKeys, deleteKeys, removeAddedKeys, readString,
  MACHINE_ID_KEY, PRODUCT_NAME_KEY, setMachineId, setProductName,
  attach, programsFolder, programPath, addRegistryProgram, runProgramSteps,
  setAppsFolder, declineElevation, setExplorer, launches, comCalls, addProgram, programRuns,
  holdFile, holdElevationPrompt, holdAppsFolder,
};
