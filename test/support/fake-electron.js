'use strict';
// Just enough of Electron's main-process and preload API for the example in
// examples/electron to run in plain Node.js: what main.js registers and what
// preload.js exposes are recorded, a renderer's invoke() calls the handler as
// Electron would, and utilityProcess.fork runs the script in a child process
// with a process.parentPort. Electron itself (windows, sandboxing, asar) is
// not imitated.
const { fork } = require('node:child_process');
const { EventEmitter } = require('node:events');
const path = require('node:path');

const handlers = new Map();
const exposed = {};
const windows = [];

const ipcMain = {
  handle(channel, listener) {
    if (handlers.has(channel)) throw new Error(`Attempted to register a second handler for '${channel}'`);
    handlers.set(channel, listener);
  },
};

// A renderer's request, from a frame at `url`.
async function invokeFrom(url, channel, ...args) {
  const listener = handlers.get(channel);
  if (!listener) throw new Error(`No handler registered for '${channel}'`);
  return listener({ senderFrame: { url } }, ...args);
}

const ipcRenderer = { invoke: (channel, ...args) => invokeFrom('file:///app/index.html', channel, ...args) };
const contextBridge = { exposeInMainWorld: (key, api) => { exposed[key] = api; } };

class BrowserWindow {
  constructor(options) {
    this.options = options;
    this.loaded = null;
    windows.push(this);
  }
  static getAllWindows() {
    return windows;
  }
  getNativeWindowHandle() {
    return Buffer.alloc(8);
  }
  loadFile(file) {
    this.loaded = file;
  }
}

const app = {
  whenReady: () => Promise.resolve(),
  on() {},
  quit() {},
};

const utilityProcess = {
  fork(script) {
    const child = fork(path.join(__dirname, 'children', 'fake-utility-process.js'), [script],
      { execArgv: [], stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
    const handle = new EventEmitter();
    child.on('message', (message) => handle.emit('message', message));
    child.on('exit', (code) => handle.emit('exit', code));
    handle.postMessage = (message) => child.send(message);
    handle.kill = () => child.kill();
    return handle;
  },
};

module.exports = {
  app, BrowserWindow, ipcMain, ipcRenderer, contextBridge, utilityProcess,
  // For the test.
  handlers, exposed, windows, invokeFrom,
};
