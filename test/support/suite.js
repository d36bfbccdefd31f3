'use strict';
// The usual start of a test file: a fresh stand-in machine, the module loaded
// on it, its log collected, and the registry keys the file adds removed after.
const test = require('node:test');
const machine = require('./machine');
const { load, logCollector } = require('./addon');

function startSuite() {
  machine.create();
  const addon = load();
  const log = logCollector();
  addon.initLogger(log.callback);
  test.after(() => machine.removeAddedKeys());
  return { addon, log };
}

module.exports = { startSuite };
