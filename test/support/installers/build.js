'use strict';
// node test/support/installers/build.js DIR: builds the real-installer set
// into DIR (DIR/manifest.json), for a run whose tests cannot start the
// compilers themselves. Without the compilers it writes DIR/skipped.txt with
// the reason and exits 0, so the tests that need the set skip with it.
const fs = require('node:fs');
const path = require('node:path');
const installers = require('.');

const dir = process.argv[2];
if (!dir) {
  console.error('usage: node test/support/installers/build.js DIR');
  process.exit(2);
}
fs.mkdirSync(dir, { recursive: true });
const why = installers.missing();
if (why) {
  fs.writeFileSync(path.join(dir, 'skipped.txt'), `${why}\n`);
  console.log(`installers: not built: ${why}`);
} else {
  const started = Date.now();
  const set = installers.build(path.resolve(dir));
  const files = Object.values(set).filter((v) => v && v.file);
  console.log(`installers: ${files.length} built in ${Date.now() - started} ms (tag ${set.tag})`);
}
