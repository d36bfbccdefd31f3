'use strict';
// Adds and deletes registry keys in a tight loop on the stand-in machine it
// was started on, as installers running beside the module would, until the
// stop file appears or the time is up; prints how many keys it added.
//   node host-churn-writer.js <parent key> <bound ms> <stop file> <DisplayName> <name>...
// The names, below the parent, are added and deleted in turn. The parent must
// exist: the keys are made as the stand-in's files directly (docs/standin.md),
// which is many times faster than through setKeys. test/support/churn-launcher.js
// starts it (under Windows, registry_churn.exe instead).
const fs = require('node:fs');
const path = require('node:path');
const machine = require('../machine');
const { encodeName, valueFileName } = require('../machine/names');
const { keyDirectory, valueFileContents } = require('../machine/standin/registry');

machine.attach();
const [parentKey, bound, stopFile, displayName, ...names] = process.argv.slice(2);
const parent = keyDirectory(parentKey, false);
if (parent === null) throw new Error(`no key ${parentKey}`);
const value = valueFileContents(displayName);
const dirs = names.map((name) => path.join(parent, encodeName(name, true)));
const start = Date.now();
let added = 0;
for (let round = 0; ; ++round) {
  if ((round & 63) === 0 && (Date.now() - start >= Number(bound) || fs.existsSync(stopFile))) break;
  const dir = dirs[round % dirs.length];
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, valueFileName('DisplayName')), value);
  ++added;
  fs.rmSync(dir, { recursive: true });
}
console.log(added);
