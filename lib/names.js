'use strict';
// The one list of the module's export names, in the order of its export
// table, and of the promise forms, in the order `promises` lists them. The
// package's own code and the tests take the names from here. index.js,
// promises.js and the declarations name each one again in their source, where
// Node.js and TypeScript read them; the tests hold those to these lists.
const NATIVE = Object.freeze([
  'runInstallAsyncWorker', 'runUninstallAsyncWorker', 'getDiskCapacity', 'getDeviceId',
  'getAppVersion', 'getMultiAppInfo', 'getAllAppList', 'getAppsFolderInfo', 'getProductName',
  'startApp', 'initLogger', 'setComposition',
]);

// installApp and uninstallApp are the install and uninstall requests as
// promises; the others run their native twin's work on a thread of the
// companion module.
const PROMISE_FORMS = Object.freeze([
  'getAllAppList', 'getMultiAppInfo', 'getAppVersion', 'getAppsFolderInfo', 'getDeviceId',
  'getProductName', 'getDiskCapacity', 'startApp', 'installApp', 'uninstallApp', 'listApps',
]);

// The package's entry: the native functions, the request promises, `promises`,
// the live inventory's watchApps and its entries, listApps.
const PACKAGE = Object.freeze([...NATIVE, 'installApp', 'uninstallApp', 'promises', 'watchApps', 'listApps']);

module.exports = { NATIVE, PROMISE_FORMS, PACKAGE };
