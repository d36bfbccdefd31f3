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
      lines.push(`reg add ${cmdText(canonicalKey(key))} /f >nul`);
      for (const [name, value] of Object.entries(values)) {
        if (typeof value !== 'string') throw new Error('a .cmd program sets string values only');
        lines.push(`reg add ${cmdText(canonicalKey(key))} /v ${cmdText(name)} /t REG_SZ /d ${cmdText(value)} /f >nul`);
      }
    }
    for (const key of step.deleteKeys || []) lines.push(`reg delete ${cmdText(canonicalKey(key))} /f >nul 2>nul`);
  });
  lines.push('exit /b 0', '');
  return lines.join('\r\n');
}

// Writes the program and returns its Windows path. Keys that it sets count as
// added by this process, so that removeAddedKeys takes them away.
function addRegistryProgram(name, steps = []) {
  const file = programPath(name);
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
      while (!fs.existsSync(hostPath(step.waitFor))) await new Promise((resolve) => setTimeout(resolve, 50));
    }
    if (step.setKeys) writeKeys(step.setKeys);
    if (step.deleteKeys) deleteKeys(step.deleteKeys);
  }
}

module.exports = {
  create, standinRoot, addDrive, hostPath, missingDrive, setOsBuild, compositionCalls,
  attach, programsFolder, programPath, addRegistryProgram, runProgramSteps,
};
