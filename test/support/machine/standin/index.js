'use strict';
// The stand-in back end: a fresh machine below a root of its own per test
// process (docs/standin.md).
const root = require('./root');
const registry = require('./registry');
const facts = require('./facts');
const shell = require('./shell');
const logs = require('./logs');
const programs = require('./programs');
const { holdFile } = require('./held');
const { keyFixtures } = require('../registry');

const keys = keyFixtures(registry.writer);

// Writes the program and returns its Windows path.
function addRegistryProgram(name, steps = []) {
  keys.addedByProgram(steps);
  return programs.writeRegistryProgram(name, steps);
}

module.exports = {
  create: root.create, attach: root.attach, standinRoot: root.standinRoot,
  addDrive: root.addDrive, hostPath: root.hostPath, missingDrive: root.missingDrive,
  setKeys: keys.setKeys, deleteKeys: keys.deleteKeys, removeAddedKeys: keys.removeAddedKeys,
  readString: registry.readString,
  ...facts,
  programsFolder: programs.programsFolder, programPath: programs.programPath, addRegistryProgram,
  runProgramSteps: programs.runProgramSteps, addProgram: programs.addProgram,
  ...shell, holdFile,
  ...logs,
};
