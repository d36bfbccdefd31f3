'use strict';
// require('hello-addon/native'): where the native modules are, for packagers
// that move them. setNativePath(folder or main module file) before the first
// require('hello-addon'); it wins over HELLO_ADDON_PATH. Loading this file
// loads no module.
const { setNativePath, TARGETS, platformPackage } = require('./locate');

module.exports = { setNativePath, targets: Object.keys(TARGETS), platformPackage };
