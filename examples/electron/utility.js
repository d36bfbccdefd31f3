// utility.js: an Electron utility process (utilityProcess.fork in main.js)
// that reads the inventory with hello-addon and answers its parent. The
// module loads here as in any Node.js process.
'use strict';
const hello = require('hello-addon');

process.parentPort.on('message', async ({ data }) => {
  if (data.read !== 'inventory') return;
  const [applications, appsFolder, deviceId] = await Promise.all([
    hello.promises.getAllAppList(),
    hello.promises.getAppsFolderInfo(),
    hello.promises.getDeviceId(),
  ]);
  process.parentPort.postMessage({ applications, appsFolder, deviceId });
});
