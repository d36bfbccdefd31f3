'use strict';
// The module as the client loads it.
const path = require('node:path');

module.exports = require(path.join(__dirname, 'build', 'Release', 'addon.node'));
