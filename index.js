'use strict';
// The module as the client loads it: the twelve native functions unchanged,
// plus promise forms of the install and uninstall requests.
const path = require('node:path');

const addon = require(path.join(__dirname, 'build', 'Release', 'addon.node'));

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

module.exports = { ...addon, installApp, uninstallApp };
