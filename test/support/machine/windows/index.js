'use strict';
// The Windows back end: the real machine, shared by every test process. What
// only the stand-in can be told or asked throws.
const fs = require('node:fs');
const registry = require('./registry');
const programs = require('./programs');
const { keyFixtures } = require('../registry');

const keys = keyFixtures(registry.writer);

// The keys outlive the process: they are taken away on every exit, in the
// process's turn, which ends only with the process.
process.on('exit', () => { if (keys.hasAddedKeys()) keys.removeAddedKeys(); });

function addRegistryProgram(name, steps = []) {
  keys.addedByProgram(steps);
  return programs.writeRegistryProgram(name, steps);
}

const standinOnly = (what) => () => {
  throw new Error(`${what} is a fact of the stand-in; the real machine keeps its own`);
};

module.exports = {
  create: () => null,
  attach() {},
  standinRoot: standinOnly('the stand-in root'),
  // The drive must exist already.
  addDrive: (letter) => `${letter}:\\`,
  hostPath: (windowsPath) => windowsPath,
  missingDrive() {
    for (const letter of 'QRSTUVWXY') if (!fs.existsSync(`${letter}:\\`)) return letter;
    throw new Error('no free drive letter');
  },
  setKeys: keys.setKeys, deleteKeys: keys.deleteKeys, removeAddedKeys: keys.removeAddedKeys,
  readString: registry.readString,
  setOsBuild: standinOnly('the OS build'),
  setMachineId: standinOnly('MachineGuid'),
  setProductName: standinOnly('SystemProductName'),
  setExplorer: standinOnly('explorer.exe'),
  setWindowsDirectory: standinOnly('the Windows directory'),
  programsFolder: programs.programsFolder, programPath: programs.programPath, addRegistryProgram,
  runProgramSteps: standinOnly('a program run by its steps'),
  addProgram: programs.addProgram,
  setAppsFolder: standinOnly('the Apps folder'),
  holdAppsFolder: standinOnly('the Apps folder'),
  declineElevation: standinOnly('the elevation answer'),
  holdElevationPrompt: standinOnly('the elevation answer'),
  holdFile: standinOnly('a held fixture file'),
  compositionCalls: standinOnly('the record of composition calls'),
  launches: standinOnly('the record of started processes'),
  comCalls: standinOnly('the record of COM calls'),
  programRuns: standinOnly('the runs of a program'),
};
