'use strict';
// The stand-in's registry files (docs/standin.md, "Registry"): keys are
// directories, values files, names as names.js encodes them.
const fs = require('node:fs');
const path = require('node:path');
const { splitKey, toValue } = require('../keys');
const { encodeName, decodeName, fold, valueFileName } = require('../names');
const { underRoot } = require('./root');

function isDirectory(p) {
  try { return fs.statSync(p).isDirectory(); } catch { return false; }
}

// Host directory of a key, resolved case-insensitively as the stand-in does;
// null when missing and not asked to create. listings caches directory
// listings (folded name -> entry) over one batch.
function keyDirectory(keyPath, create, listings = new Map()) {
  const [hive, ...parts] = splitKey(keyPath);
  let dir = underRoot('registry', hive);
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
      // Another process may make the same key at once (the installers of
      // one test, started together).
      try {
        fs.mkdirSync(next);
      } catch (error) {
        if (error.code !== 'EEXIST') throw error;
      }
      if (listings.has(dir)) listings.get(dir).set(fold(part), path.basename(next));
    }
    dir = next;
  }
  return dir;
}

function valueFile(dir, name) {
  const found = fs.readdirSync(dir, { withFileTypes: true })
    .find((e) => e.isFile() && e.name.startsWith('=') && fold(decodeName(e.name.slice(1))) === fold(name));
  return found ? path.join(dir, found.name) : null;
}

// A value file's contents: the type, then the bytes stored.
function valueFileContents(value) {
  const { type, bytes } = toValue(value);
  const head = Buffer.alloc(4);
  head.writeUInt32LE(type);
  return Buffer.concat([head, bytes]);
}

let written = 0;

// A value set as Windows sets it, whole: written under a name the stand-in
// passes over (no key or value name starts with "."), then renamed into place,
// so that a reader meanwhile finds the old value or the new, never a part.
function setValue(dir, name, value) {
  const old = valueFile(dir, name);
  const file = path.join(dir, valueFileName(name));
  if (value != null) {
    const part = path.join(dir, `.${process.pid}-${++written}`);
    fs.writeFileSync(part, valueFileContents(value));
    fs.renameSync(part, file);
  }
  if (old && (value == null || old !== file)) fs.rmSync(old, { force: true });
}

function write(keys) {
  const listings = new Map();
  for (const [keyPath, values] of Object.entries(keys)) {
    const dir = keyDirectory(keyPath, true, listings);
    for (const [name, value] of Object.entries(values)) setValue(dir, name, value);
  }
}

function remove(keyPaths) {
  const listings = new Map();
  for (const keyPath of keyPaths) {
    const dir = keyDirectory(keyPath, false, listings);
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  }
}

// A string value as stored (REG_SZ or REG_EXPAND_SZ, up to its first NUL), or
// null when the key or the value is missing.
function readString(keyPath, name) {
  const dir = keyDirectory(keyPath, false);
  const file = dir && valueFile(dir, name);
  if (!file) return null;
  return fs.readFileSync(file).subarray(4).toString('utf16le').split('\0')[0];
}

// Each process has a machine of its own: there is nobody to take turns with.
const writer = { write, remove, takeTurn() {} };

module.exports = { writer, readString, keyDirectory, valueFileContents };
