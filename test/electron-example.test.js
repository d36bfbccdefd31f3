'use strict';
// The Electron example (examples/electron) as a reader copies it: main.js,
// preload.js and utility.js run against the package, with just enough of
// Electron's API imitated to run them in Node.js (test/support/fake-electron.js).
// What preload.js exposes must reach main.js's handlers and answer what the
// package answers.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const Module = require('node:module');
const machine = require('./support/machine');

machine.create();
const repo = path.join(__dirname, '..');
const example = path.join(repo, 'examples', 'electron');
const name = `Hello Example ${process.pid}`;
const key = machine.uninstallKey('user', `HelloExample.${process.pid}`);
machine.setKeys({ [key]: { DisplayName: name, DisplayVersion: '3.1', UninstallString: 'C:\\nowhere\\remove.exe' } });
test.after(() => machine.removeAddedKeys());

const fake = require('./support/fake-electron');
const resolve = Module._resolveFilename;
Module._resolveFilename = function (request, ...rest) {
  return request === 'electron' ? require.resolve('./support/fake-electron') : resolve.call(this, request, ...rest);
};

test('the Electron example: the renderer\'s calls through preload.js are answered by main.js with the package, from the app\'s page only', async () => {
  const hello = require(repo);
  require(path.join(example, 'main.js'));
  await new Promise(setImmediate);
  require(path.join(example, 'preload.js'));
  const api = fake.exposed.hello;

  const [win] = fake.windows;
  assert.deepEqual(win.options.webPreferences, {
    preload: path.join(example, 'preload.js'), contextIsolation: true, nodeIntegration: false, sandbox: true,
  });
  assert.ok(fs.existsSync(win.loaded), win.loaded);

  assert.deepEqual(await api.listApps(), hello.getAllAppList());
  assert.ok((await api.listApps()).some((app) => app.DisplayName === name));
  assert.deepEqual(await api.appInfo({ [name]: '' }), hello.getMultiAppInfo({ [name]: '' }));
  // A drive that is not there: free space elsewhere changes as other tests run.
  assert.equal(await api.freeSpace(`${machine.missingDrive()}:`), -1);
  await assert.rejects(api.freeSpace(5), { name: 'TypeError', message: 'A string was expected' });
  assert.deepEqual(await api.install('C:\\hello-example-missing\\setup.exe', 'Hello Example Nothing'),
    { Result: 'Fail', ErrMsg: 'Install path is not exist!', DisplayName: 'Hello Example Nothing' });
  assert.deepEqual(await api.uninstall('Hello Example Never Installed'),
    { Result: 'Fail', ErrMsg: 'Get uninstall path is empty!', DisplayName: 'Hello Example Never Installed' });
  assert.equal(await api.start('Hello Example Nothing'), false);
  // Read in a utility process of its own.
  assert.deepEqual(await api.inventory(),
    { applications: hello.getAllAppList(), appsFolder: hello.getAppsFolderInfo(), deviceId: hello.getDeviceId() });

  // Every channel the preload uses has its handler, and a frame of another
  // origin is turned away.
  assert.equal(Object.keys(api).length, fake.handlers.size);
  await assert.rejects(fake.invokeFrom('https://example.com/', 'hello:install', 'C:\\setup.exe', 'Tool'),
    /hello:install: not from the app's page/);
});
