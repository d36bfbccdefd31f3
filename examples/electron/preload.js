// preload.js: the only bridge between the renderer and hello-addon. It runs
// sandboxed (it cannot load hello-addon, and need not): each function sends
// one IPC request to a handler of main.js and returns its promise.
//
// In the renderer:
//   const apps = await window.hello.listApps();
//   const result = await window.hello.install('C:\\Downloads\\setup.exe', 'Tool');
//   if (result.Result !== 'Success') console.log(result.ErrMsg);
'use strict';
const { contextBridge, ipcRenderer } = require('electron');

contextBridge.exposeInMainWorld('hello', {
  listApps: () => ipcRenderer.invoke('hello:list-apps'),
  appInfo: (query) => ipcRenderer.invoke('hello:app-info', query),
  freeSpace: (drive) => ipcRenderer.invoke('hello:free-space', drive),
  install: (installPath, appName) => ipcRenderer.invoke('hello:install', installPath, appName),
  uninstall: (appName) => ipcRenderer.invoke('hello:uninstall', appName),
  start: (appName) => ipcRenderer.invoke('hello:start', appName),
  inventory: () => ipcRenderer.invoke('hello:inventory'),
});
