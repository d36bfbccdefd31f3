'use strict';
// Adds and deletes registry keys in a tight loop on the stand-in machine it
// was started on, as installers running beside the module would, until the
// stop file appears or the time is up; prints how many keys it added.
//   node churn.js <parent key> <bound ms> <stop file> <DisplayName> <name>...
// The names, below the parent, are added and deleted in turn. The parent must
// exist: the keys are made as the stand-in's files directly (docs/standin.md),
// which is many times faster than through setKeys. test/support/churn-writer.js
// starts it (under Windows, registry_churn.exe instead).
const fs = require('node:fs');
const path = require('node:path');
const machine = require('./machine');
const { encodeName } = require('./machine/names');

const encodeKeyName = (name) => encodeName(name, true);

machine.attach();
const [parentKey, bound, stopFile, displayName, ...names] = process.argv.slice(2);
const [hive, ...parts] = parentKey.split('\\').filter(Boolean);
const hives = { HKCU: 'HKEY_CURRENT_USER', HKLM: 'HKEY_LOCAL_MACHINE' };
const parent = path.join(machine.standinRoot(), 'registry', hives[hive] || hive, ...parts.map(encodeKeyName));
if (!fs.statSync(parent).isDirectory()) throw new Error(`no key ${parentKey}`);
// A REG_SZ value file: the type, then the text and its terminator.
const type = Buffer.alloc(4);
type.writeUInt32LE(1);
const value = Buffer.concat([type, Buffer.from(`${displayName}\0`, 'utf16le')]);
const dirs = names.map((name) => path.join(parent, encodeKeyName(name)));
const start = Date.now();
let added = 0;
for (let round = 0; ; ++round) {
  if ((round & 63) === 0 && (Date.now() - start >= Number(bound) || fs.existsSync(stopFile))) break;
  const dir = dirs[round % dirs.length];
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, '=DisplayName'), value);
  ++added;
  fs.rmSync(dir, { recursive: true });
}
console.log(added);
