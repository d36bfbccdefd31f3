'use strict';
// The native module as the package loads it, the file it came from (the
// promise forms' workers load that very file), and the promise forms of the
// install and uninstall requests.
//
// node-gyp-build picks the module: a build of this checkout in build/Release
// first, then the prebuilt one for this platform in prebuilds/ (Windows x64 is
// shipped). With PREBUILDS_ONLY set it takes only the prebuilt one, which a
// checkout holding both a host build and the cross build needs under Wine.
const path = require('node:path');

const file = require('node-gyp-build').resolve(path.join(__dirname, '..'));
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
