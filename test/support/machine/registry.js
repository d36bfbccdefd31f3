'use strict';
// The registry fixtures of a process over a back end's writer ({write(keys),
// remove(keyPaths), takeTurn()}): what this process added is remembered, so
// that it can take it away again.
const { canonicalKey } = require('./keys');
const { fold } = require('./names');

function keyFixtures(writer) {
  // Keys added through setKeys (or by this process's programs) and not
  // deleted yet.
  const addedKeys = new Set();

  // Creates the keys (and missing parents) and sets their values; other
  // values of an existing key stay.
  function setKeys(keys) {
    writer.takeTurn();
    writer.write(keys);
    for (const keyPath of Object.keys(keys)) addedKeys.add(canonicalKey(keyPath));
  }

  // Deletes the keys with everything below them; a missing key is no error.
  function deleteKeys(keyPaths) {
    if (keyPaths.length === 0) return;
    writer.remove(keyPaths);
    const gone = keyPaths.map((k) => fold(canonicalKey(k)));
    for (const added of addedKeys) {
      const folded = fold(added);
      if (gone.some((g) => folded === g || folded.startsWith(`${g}\\`))) addedKeys.delete(added);
    }
  }

  // Removes what setKeys added in this process. Parents it created stay:
  // other test processes may be using them (the Uninstall keys themselves).
  function removeAddedKeys() {
    deleteKeys([...addedKeys]);
  }

  // Keys that a program of this process sets: they count as added by it, and
  // it writes them in this process's turn.
  function addedByProgram(steps) {
    if (steps.some((step) => step.setKeys || step.deleteKeys)) writer.takeTurn();
    for (const step of steps) {
      for (const key of Object.keys(step.setKeys || {})) addedKeys.add(canonicalKey(key));
    }
  }

  return { setKeys, deleteKeys, removeAddedKeys, addedByProgram, hasAddedKeys: () => addedKeys.size > 0 };
}

module.exports = { keyFixtures };
