'use strict';
// The declarations compile against small consumers that find the package in
// their node_modules, as an installed one is found (test:package does the same
// with the packed tarball).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { compileConsumers } = require('./support/types');

test('index.d.ts compiles against a CommonJS and an ES module consumer with tsc --noEmit', () => {
  const consumer = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-types-'));
  try {
    // What the compiler reads of the package (a link is no choice under Wine).
    const installed = path.join(consumer, 'node_modules', 'hello-addon');
    fs.mkdirSync(installed, { recursive: true });
    for (const file of ['package.json', 'index.d.ts', 'index.js', 'promises.d.ts', 'promises.js']) {
      fs.copyFileSync(path.join(__dirname, '..', file), path.join(installed, file));
    }
    for (const { config, status, output } of compileConsumers(consumer)) assert.equal(status, 0, `${config}: ${output}`);
  } finally {
    fs.rmSync(consumer, { recursive: true, force: true });
  }
});
