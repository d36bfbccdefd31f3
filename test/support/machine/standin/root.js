'use strict';
// The stand-in machine's root directory and its drives (docs/standin.md).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

let root = null;

// Call before the module is loaded: the stand-in reads its root from the
// environment, and some facts (the composition entry point) only at load.
function create({ composition = true } = {}) {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-standin-'));
  fs.mkdirSync(path.join(root, 'system'), { recursive: true });
  if (!composition) fs.writeFileSync(path.join(root, 'system', 'no-composition'), '');
  process.env.HELLO_STANDIN_ROOT = root;
  process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
  return root;
}

// Makes the stand-in machine of the process that started this one the
// machine of this process too (a program the module started).
function attach() {
  root = process.env.HELLO_STANDIN_ROOT;
  if (!root) throw new Error('HELLO_STANDIN_ROOT is not set');
}

function standinRoot() {
  if (root === null) throw new Error('machine.create() was not called');
  return root;
}

const underRoot = (...parts) => path.join(standinRoot(), ...parts);

// A drive letter backed by a directory.
function addDrive(letter) {
  fs.mkdirSync(underRoot('drives', letter.toUpperCase()), { recursive: true });
  return `${letter}:\\`;
}

// The directory behind a Windows path.
function hostPath(windowsPath) {
  const m = /^([A-Za-z]):[\\/]?(.*)$/.exec(windowsPath);
  if (!m) return windowsPath.replace(/\\/g, '/');
  return underRoot('drives', m[1].toUpperCase(), ...m[2].split(/[\\/]/).filter(Boolean));
}

// A drive letter that the machine does not have.
function missingDrive() {
  for (const letter of 'QRSTUVWXY') {
    if (!fs.existsSync(hostPath(`${letter}:\\`))) return letter;
  }
  throw new Error('no free drive letter');
}

// Writes a fixture file below the root, or removes it when content is null.
function writeOrRemove(relative, content) {
  const file = underRoot(relative);
  if (content === null) {
    fs.rmSync(file, { force: true });
  } else {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  }
}

module.exports = { create, attach, standinRoot, underRoot, addDrive, hostPath, missingDrive, writeOrRemove };
