'use strict';
// The module as the client loads it: the twelve native functions unchanged,
// plus promise forms of the install and uninstall requests, and `promises`.
const fs = require('node:fs');
const path = require('node:path');

// The module npm install built. On Windows a checkout may instead hold the
// one cross-built with mingw-w64 (npm run build:windows) beside a host build.
function modulePath() {
  const built = path.join(__dirname, 'build', 'Release', 'addon.node');
  if (process.platform !== 'win32') return built;
  const isWindowsModule = (file) => {
    try {
      const fd = fs.openSync(file, 'r');
      const magic = Buffer.alloc(2);
      fs.readSync(fd, magic, 0, 2, 0);
      fs.closeSync(fd);
      return magic.toString('latin1') === 'MZ';
    } catch {
      return false;
    }
  };
  const crossBuilt = path.join(__dirname, 'build-win', 'Release', 'addon.node');
  return !isWindowsModule(built) && isWindowsModule(crossBuilt) ? crossBuilt : built;
}

const addon = require(modulePath());

// Resolves with the request's own result object; a "Fail" or "Cancel" outcome
// is a result, not an error. Rejects only when the call itself throws.
function installApp(installPath, appName, regPath = '') {
  return new Promise((resolve) => {
    addon.runInstallAsyncWorker((error, result) => resolve(result), installPath, appName, regPath);
  });
}

function uninstallApp(appName, regPath = '') {
  return new Promise((resolve) => {
    addon.runUninstallAsyncWorker((error, result) => resolve(result), appName, regPath);
  });
}

module.exports = { ...addon, installApp, uninstallApp, promises: require('./promises') };
