// main.js: an Electron main process that uses hello-addon, and a renderer
// that reaches it through preload.js and IPC, with no Node.js of its own.
// Copy this file, preload.js and utility.js into an app that depends on
// hello-addon (in "dependencies": it must be in the packaged app's
// node_modules, not in a bundle; see the README on packaging).
'use strict';
const path = require('node:path');
const { app, BrowserWindow, ipcMain, utilityProcess } = require('electron');
const hello = require('hello-addon');

// The module's log records, in the main process's console. initLogger takes
// one callback per process: a utility process sets its own.
hello.initLogger((file, level, text) => {
  if (level === 5) console.error(`hello-addon ${file}: ${text}`);
});

// Only the app's own page may install or start anything: IPC handlers are
// reachable from every frame the app loads.
function fromOurPage(event) {
  return event.senderFrame !== null && event.senderFrame.url.startsWith('file://');
}

function handle(channel, work) {
  ipcMain.handle(channel, (event, ...args) => {
    if (!fromOurPage(event)) throw new Error(`${channel}: not from the app's page`);
    return work(...args);
  });
}

// The promise forms keep the main process free while the registry, the shell
// or an elevation prompt answers. A bad argument rejects with a TypeError,
// which reaches the renderer as a rejected invoke(); "Fail" and "Cancel"
// outcomes are results.
handle('hello:list-apps', () => hello.promises.getAllAppList());
handle('hello:app-info', (query) => hello.promises.getMultiAppInfo(query));
handle('hello:free-space', (drive) => hello.promises.getDiskCapacity(drive));
handle('hello:install', (installPath, appName) => hello.installApp(installPath, appName));
handle('hello:uninstall', (appName) => hello.uninstallApp(appName));
handle('hello:start', (appName) => hello.promises.startApp(appName));

// A utility process: a long inventory read, away from the main process
// altogether. utility.js loads hello-addon itself.
function inventoryInUtilityProcess() {
  return new Promise((resolve, reject) => {
    const child = utilityProcess.fork(path.join(__dirname, 'utility.js'));
    child.once('message', (inventory) => {
      resolve(inventory);
      child.kill();
    });
    child.once('exit', (code) => reject(new Error(`utility process ended (${code})`)));
    child.postMessage({ read: 'inventory' });
  });
}
handle('hello:inventory', () => inventoryInUtilityProcess());

function createWindow() {
  const win = new BrowserWindow({
    width: 900,
    height: 600,
    // The blurred backdrop shows through a transparent window.
    transparent: true,
    webPreferences: {
      preload: path.join(__dirname, 'preload.js'),
      contextIsolation: true,
      nodeIntegration: false,
      sandbox: true,
    },
  });
  // The window's native handle as a Buffer, which setComposition takes.
  hello.setComposition(win.getNativeWindowHandle(), 3, 0x99201010);
  win.loadFile(path.join(__dirname, 'index.html'));
  return win;
}

app.whenReady().then(() => {
  createWindow();
  app.on('activate', () => {
    if (BrowserWindow.getAllWindows().length === 0) createWindow();
  });
});

app.on('window-all-closed', () => app.quit());
