'use strict';
// What a client makes of watchApps' events: it keeps its own list by name and
// version, and compares lists as bags.
const assert = require('node:assert/strict');

// The list as a bag of "name\0version".
const bag = (list) => list.map((e) => `${e.DisplayName}\0${e.DisplayVersion}`).sort();

// What the events make of a list, as a client keeps its own: by name and version.
function applyChanges(list, changes) {
  let result = list.map((e) => ({ ...e }));
  for (const { added, removed, updated } of changes) {
    for (const r of removed) {
      const at = result.findIndex((e) => e.DisplayName === r.DisplayName && e.DisplayVersion === r.DisplayVersion);
      assert.ok(at >= 0, `removed ${JSON.stringify(r)} was not there`);
      result.splice(at, 1);
    }
    for (const u of updated) {
      const at = result.findIndex((e) => e.DisplayName === u.DisplayName && e.DisplayVersion === u.PreviousVersion);
      assert.ok(at >= 0, `updated ${JSON.stringify(u)} was not there`);
      result[at].DisplayVersion = u.DisplayVersion;
    }
    result = result.concat(added.map((e) => ({ ...e })));
  }
  return result;
}

module.exports = { bag, applyChanges };
