'use strict';
// The native module as the package loads it, and the file it came from (the
// companion module's loader looks beside that very file). lib/locate.js says which file: given by HELLO_ADDON_PATH (read here,
// once), a build of this checkout made for this platform, or the prebuilt
// one; inside an Electron app.asar, its unpacked copy.
const path = require('node:path');
const { locatePackage } = require('./locate');

const file = locatePackage(path.join(__dirname, '..'));
const addon = require(file);

module.exports = { addon, file };
