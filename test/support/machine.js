'use strict';
// One way to set up the machine a test needs, on both builds: on the host
// build, files below a fresh stand-in root (see docs/standin.md); on Windows,
// the real machine.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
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

function hostOnly(what) {
  if (isWindows) throw new Error(`${what} is a fixture of the stand-in (host build)`);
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
  hostOnly('the Apps folder');
  writeOrRemove(path.join('shell', 'appsfolder'),
    entries.map(([name, parsing]) => `${appsFolderField(name)}\t${appsFolderField(parsing)}\n`).join(''));
  writeOrRemove(path.join('shell', 'appsfolder.fail'), fail);
}

// Whether the user declines the elevation prompt (host build).
function declineElevation(decline = true) {
  hostOnly('the elevation answer');
  writeOrRemove(path.join('system', 'elevation'), decline ? 'decline\n' : null);
}

// Whether the machine has the shell's explorer.exe (host build).
function setExplorer(present) {
  hostOnly('explorer.exe');
  writeOrRemove(path.join('system', 'no-explorer'), present ? null : '');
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
  hostOnly('the runs of a program');
  const runs = `${hostPath(windowsPath)}.runs`;
  if (!fs.existsSync(runs)) return [];
  return fs.readFileSync(runs, 'utf8').split('\n').filter((l, i, all) => i < all.length - 1)
    .map((line) => line.split('\x1f').slice(0, -1));
}

module.exports = {
  create, standinRoot, addDrive, hostPath, missingDrive, setOsBuild, compositionCalls,
  setAppsFolder, declineElevation, setExplorer, launches, comCalls, addProgram, programRuns,
};
