'use strict';
// The texts the companion module sends for the live inventory, read here as
// src/workers/apps/watch/ListDelta.cpp writes them: a location's whole list,
// and a delta of it.

// A location's list: name, U+0000, version, U+0000, and so on (a registry
// text read up to its first NUL holds none).
function parseList(text) {
  const entries = [];
  if (text.length === 0) return entries;
  const parts = text.split('\0');
  for (let i = 0; i + 1 < parts.length; i += 2) {
    entries.push({ DisplayName: parts[i], DisplayVersion: parts[i + 1] });
  }
  return entries;
}

function encodeList(entries) {
  return entries.map((e) => `${e.DisplayName}\0${e.DisplayVersion}\0`).join('');
}

// A delta: hunks in list order, each "at", "removed", "inserted", then a rank
// for each removed entry (how many entries of its name come before it in the
// old list of the location), then name, version and rank (in the new list)
// for each inserted one; every field ends with U+0000. Entries
// [at, at + removed) of the old list give way to the inserted ones.
function parseDelta(text) {
  const fields = text.split('\0');
  const hunks = [];
  let i = 0;
  while (i + 3 < fields.length) {
    const at = Number(fields[i]);
    const removed = Number(fields[i + 1]);
    const count = Number(fields[i + 2]);
    i += 3;
    const ranks = fields.slice(i, i + removed).map(Number);
    i += removed;
    const inserted = new Array(count);
    for (let k = 0; k < count; ++k, i += 3) {
      inserted[k] = { DisplayName: fields[i], DisplayVersion: fields[i + 1], rank: Number(fields[i + 2]) };
    }
    hunks.push({ at, ranks, inserted });
  }
  return hunks;
}

module.exports = { parseList, encodeList, parseDelta };
