#!/usr/bin/env node
'use strict';
// Publishes a release that scripts/release/pack.js laid out, with npm publish
// of each tarball: the platform packages first, then the main package, so
// that no one can install a main package whose modules are not there yet.
//   node scripts/release/publish.js [--dir DIR] [NPM PUBLISH OPTIONS...]
// DIR defaults to build-release/. Options go to every npm publish (a
// --registry, --tag, --dry-run, --userconfig...). The tarballs are checked
// against DIR/SHA256SUMS first.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawnSync } = require('node:child_process');

const repo = path.join(__dirname, '..', '..');
const { name, version } = require(path.join(repo, 'package.json'));

function main() {
  const args = process.argv.slice(2);
  let dir = path.join(repo, 'build-release');
  const at = args.indexOf('--dir');
  if (at >= 0) [, dir] = args.splice(at, 2);
  const sums = new Map(fs.readFileSync(path.join(dir, 'SHA256SUMS'), 'utf8').trim().split('\n')
    .map((line) => line.split(/ {2}/).reverse()));
  const main = `${name}-${version}.tgz`;
  const platform = [...sums.keys()].filter((f) => f.endsWith('.tgz') && f !== main).sort();
  if (!sums.has(main) || platform.length === 0) throw new Error(`${dir} holds no release of ${name}@${version}`);
  for (const file of [...platform, main]) {
    const hash = crypto.createHash('sha256').update(fs.readFileSync(path.join(dir, file))).digest('hex');
    if (hash !== sums.get(file)) throw new Error(`${file}: its SHA-256 is not the one in SHA256SUMS`);
    const published = spawnSync('npm', ['publish', path.join(dir, file), ...args], { stdio: 'inherit' });
    if (published.status !== 0) throw new Error(`npm publish ${file} failed`);
  }
}

try {
  main();
} catch (error) {
  console.error(`publish: error: ${error.message}`);
  process.exitCode = 1;
}
