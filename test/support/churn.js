'use strict';
// Adds and deletes one registry key in a tight loop on the stand-in machine
// it was started on, as an installer running beside the module would, until
// the stop file appears or the time is up; prints how many keys it added.
//   node churn.js <key path> <bound ms> <stop file> <DisplayName>
const fs = require('node:fs');
const machine = require('./machine');

machine.attach();
const [keyPath, bound, stopFile, displayName] = process.argv.slice(2);
const start = Date.now();
let added = 0;
for (let round = 0; ; ++round) {
  if ((round & 63) === 0 && (Date.now() - start >= Number(bound) || fs.existsSync(stopFile))) break;
  machine.setKeys({ [keyPath]: { DisplayName: displayName } });
  ++added;
  machine.deleteKeys([keyPath]);
}
console.log(added);
