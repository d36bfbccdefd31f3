'use strict';
// Preloaded into plain Node.js (node -r), it lets require() resolve and read
// JavaScript and JSON files inside an asar archive (…/app.asar/…), as
// Electron's main process does, so that an app packed with @electron/asar
// can run its JavaScript from the archive here. HELLO_ASAR_MODULE names the
// @electron/asar package that reads the archive.
//
// It serves nothing else. Under the archive's path the disk has one file, the
// archive: a .node file, a worker's script or the app's own fs calls find
// nothing there, and a package that needs them must look in
// app.asar.unpacked. Worker threads do not get it.
const fs = require('node:fs');
const path = require('node:path');
const Module = require('node:module');
const asar = require(process.env.HELLO_ASAR_MODULE);

// { archive, inner } for a path inside an archive, else null.
function inArchive(file) {
  const match = /^(.*?\.asar)(?:[\\/](.*))?$/.exec(file);
  if (!match) return null;
  try {
    if (!fs.statSync(match[1]).isFile()) return null;
  } catch {
    return null;
  }
  return { archive: match[1], inner: match[2] || '' };
}

function entry(file) {
  const at = inArchive(file);
  if (!at) return null;
  try {
    return { ...at, node: asar.statFile(at.archive, at.inner) };
  } catch {
    return null;
  }
}

const isFile = (file) => {
  const found = entry(file);
  return found !== null && !found.node.files;
};

function readJson(file) {
  return JSON.parse(asar.extractFile(inArchive(file).archive, inArchive(file).inner).toString('utf8'));
}

// The file a request names from a folder in the archive, as Node.js resolves
// it: the file itself, with .js or .json, or a package's entry ("exports"
// string or "default", then "main", then index.js).
function resolveIn(base, subpath) {
  for (const file of [base, `${base}.js`, `${base}.json`]) if (isFile(file)) return file;
  const manifest = path.join(base, 'package.json');
  if (isFile(manifest)) {
    const pkg = readJson(manifest);
    let target = null;
    if (pkg.exports !== undefined) {
      const map = typeof pkg.exports === 'string' || !Object.keys(pkg.exports)[0].startsWith('.')
        ? { '.': pkg.exports } : pkg.exports;
      target = map[subpath];
      while (target && typeof target === 'object') target = target.require || target.node || target.default;
      if (!target) return null;
    } else if (subpath === '.') {
      target = pkg.main || 'index.js';
    } else {
      target = subpath;
    }
    const file = path.join(base, target);
    for (const candidate of [file, `${file}.js`, path.join(file, 'index.js')]) if (isFile(candidate)) return candidate;
    return null;
  }
  if (subpath === '.' && isFile(path.join(base, 'index.js'))) return path.join(base, 'index.js');
  return null;
}

const findPath = Module._findPath;
Module._findPath = function (request, paths, isMain) {
  const relative = request.startsWith('./') || request.startsWith('../') || path.isAbsolute(request);
  for (const dir of path.isAbsolute(request) ? [''] : paths || []) {
    let file = null;
    if (relative) {
      file = resolveIn(path.resolve(dir, request), '.');
    } else {
      const parts = request.split('/');
      const name = parts.slice(0, request.startsWith('@') ? 2 : 1).join('/');
      const rest = parts.slice(name.split('/').length).join('/');
      const base = path.join(dir, name);
      if (entry(base)) file = resolveIn(base, rest ? `./${rest}` : '.') || (rest && resolveIn(path.join(base, rest), '.'));
    }
    if (file) return file;
  }
  return findPath.call(this, request, paths, isMain);
};

const readFileSync = fs.readFileSync;
fs.readFileSync = function (file, options) {
  const at = typeof file === 'string' && isFile(file) ? inArchive(file) : null;
  if (!at) return readFileSync.apply(this, arguments);
  const data = asar.extractFile(at.archive, at.inner);
  const encoding = typeof options === 'string' ? options : options && options.encoding;
  return encoding ? data.toString(encoding) : data;
};
