'use strict';
// The child of fake-electron.js's utilityProcess.fork: runs the script given
// with a process.parentPort that delivers MessageEvents, as Electron's does.
const { EventEmitter } = require('node:events');

const port = new EventEmitter();
port.postMessage = (message) => process.send(message);
process.parentPort = port;
process.on('message', (data) => port.emit('message', { data }));
require(process.argv[2]);
