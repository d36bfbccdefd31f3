'use strict';
// One way to set up the machine a test needs, on both builds: the back end is
// picked once, the stand-in (files below a fresh root, docs/standin.md) on the
// host build, the real machine under Windows; both give the same functions.
const { isWindows } = require('../addon');
const keys = require('./keys');

const INTERFACE = [
  // root and drives
  'create', 'attach', 'standinRoot', 'addDrive', 'hostPath', 'missingDrive',
  // registry
  'setKeys', 'deleteKeys', 'removeAddedKeys', 'readString',
  // machine facts
  'setOsBuild', 'setMachineId', 'setProductName', 'setExplorer', 'setWindowsDirectory',
  // installers and test programs
  'programsFolder', 'programPath', 'addRegistryProgram', 'runProgramSteps', 'addProgram',
  // the Apps folder, elevation, files held open
  'setAppsFolder', 'holdAppsFolder', 'declineElevation', 'holdElevationPrompt', 'holdFile',
  // the stand-in's call logs
  'compositionCalls', 'launches', 'comCalls', 'programRuns',
];

const backEnd = isWindows ? require('./windows') : require('./standin');
const missing = INTERFACE.filter((name) => typeof backEnd[name] !== 'function');
if (missing.length > 0) throw new Error(`the machine back end lacks ${missing.join(', ')}`);

module.exports = {
  ...Object.fromEntries(INTERFACE.map((name) => [name, backEnd[name]])),
  reg: keys.reg,
  uninstallLocations: keys.uninstallLocations,
  uninstallKey: keys.uninstallKey,
  MACHINE_ID_KEY: keys.MACHINE_ID_KEY,
  PRODUCT_NAME_KEY: keys.PRODUCT_NAME_KEY,
};
