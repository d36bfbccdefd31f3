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
const { PACKAGE, PROMISE_FORMS } = require('../lib/names');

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

test('the declarations name every export of the package and of `promises`, and nothing else', () => {
  const declared = (file) => {
    const text = fs.readFileSync(path.join(__dirname, '..', file), 'utf8');
    const names = [...text.matchAll(/^export (?:function (\w+)|\* as (\w+)|\{ ([\w, ]+) \})/gm)]
      .flatMap((m) => m[1] ?? m[2] ?? m[3].split(/,\s*/));
    return [...new Set(names)].sort();
  };
  assert.deepEqual(declared('index.d.ts'), [...PACKAGE].sort());
  assert.deepEqual(declared('promises.d.ts'), [...PROMISE_FORMS].sort());
});
