'use strict';
// The registry that bench/registry.js and bench/promises.js time the inventory
// over, and the query they time getMultiAppInfo with: 3,000 Uninstall subkeys
// over the three locations, each named `${tag}-NNNN` and listed as
// "<tag> <location> NNNN", and 20 names, 17 of them installed. TYPICAL: the
// first of them as many as a typical machine has.
const machine = require('../../test/support/machine');

const COUNTS = { user: 600, machine: 1800, machine32: 600 };
const TYPICAL = { user: 30, machine: 90, machine32: 30 };

const entryName = (tag, location, i) => `${tag} ${location} ${String(i).padStart(4, '0')}`;

// The subkeys as machine.setKeys takes them; vary(values, i, location), when
// given, changes an entry's values.
function inventoryKeys(tag, vary = () => {}, counts = COUNTS) {
  const keys = {};
  for (const [location, count] of Object.entries(counts)) {
    for (let i = 0; i < count; i++) {
      const n = String(i).padStart(4, '0');
      const values = {
        DisplayName: entryName(tag, location, i),
        DisplayVersion: `1.${i}.0`,
        Publisher: 'Hello Bench',
        DisplayIcon: `C:\\Program Files\\${tag}\\app${n}.exe,0`,
        UninstallString: `"C:\\Program Files\\${tag}\\unins${n}.exe" /S`,
      };
      vary(values, i, location);
      keys[machine.uninstallKey(location, `${tag}-${n}`)] = values;
    }
  }
  return keys;
}

// Three names from the start, middle and end of each location, more of the
// 64-bit machine's up to 17, and 3 that are not installed; each with an empty
// hint.
function inventoryQuery(tag, counts = COUNTS) {
  const names = [];
  for (const [location, count] of Object.entries(counts)) {
    for (const i of [1, Math.floor(count / 2), count - 2]) names.push(entryName(tag, location, i));
  }
  while (names.length < 17) names.push(entryName(tag, 'machine', (names.length * 97 + 3) % counts.machine));
  names.push(`${tag} not installed 1`, `${tag} not installed 2`, `${tag} not installed 3`);
  return Object.fromEntries(names.map((n) => [n, '']));
}

module.exports = { COUNTS, TYPICAL, inventoryKeys, inventoryQuery };
