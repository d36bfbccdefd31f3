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

module.exports = { create, standinRoot, addDrive, hostPath, missingDrive, setOsBuild, compositionCalls };
