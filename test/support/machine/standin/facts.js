'use strict';
// Facts of the stand-in machine that the real one keeps for itself.
const path = require('node:path');
const { MACHINE_ID_KEY, PRODUCT_NAME_KEY } = require('../keys');
const { writer } = require('./registry');
const { writeOrRemove } = require('./root');

function setOsBuild(build) {
  writeOrRemove(path.join('system', 'build'), String(build));
}

// The machine identity: a string (or reg.* value), or null to remove it.
function setMachineId(value) {
  writer.write({ [MACHINE_ID_KEY]: { MachineGuid: value } });
}

function setProductName(value) {
  writer.write({ [PRODUCT_NAME_KEY]: { SystemProductName: value } });
}

// Whether the machine has the shell's explorer.exe.
function setExplorer(present) {
  writeOrRemove(path.join('system', 'no-explorer'), present ? null : '');
}

// The Windows directory the system reports (default C:\Windows); '' makes
// the call fail, null restores the default.
function setWindowsDirectory(windowsPath) {
  writeOrRemove(path.join('system', 'windows-directory'), windowsPath);
}

module.exports = { setOsBuild, setMachineId, setProductName, setExplorer, setWindowsDirectory };
