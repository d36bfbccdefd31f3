'use strict';
// The native module as the package loads it, the file it came from (the
// promise forms' workers load that very file), and the promise forms of the
// install and uninstall requests. lib/locate.js says which file: given by
// HELLO_ADDON_PATH (read here, once), a build of this checkout made for this
// platform, or the prebuilt one; inside an Electron app.asar, its unpacked
// copy.
const path = require('node:path');
const { locatePackage } = require('./locate');

const file = locatePackage(path.join(__dirname, '..'));
const addon = require(file);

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

module.exports = { addon, file, installApp, uninstallApp };
