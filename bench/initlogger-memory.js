'use strict';
// Memory across many initLogger calls: each replaced callback, and the
// thread-safe function around it, must be released once what was posted to
// it has been delivered. Prints the resident set and the JavaScript heap
// before and after, for plain callbacks and for closures that hold data.
//
//   node --expose-gc bench/initlogger-memory.js [--calls 100000]
//   HELLO_ADDON_PATH=<addon.node> ... for another build
const machine = require('../test/support/machine');
const { load, addonPath } = require('../test/support/addon');

const at = process.argv.indexOf('--calls');
const calls = at > 0 ? Number(process.argv[at + 1]) : 100000;
if (typeof global.gc !== 'function') {
  console.error('run with node --expose-gc');
  process.exit(1);
}

machine.create();
const addon = load();
const turn = () => new Promise((resolve) => setImmediate(resolve));
const mib = (bytes) => (bytes / 1048576).toFixed(1);

// The host finalizes released functions on its event loop, a bounded number
// per turn on Windows: let it turn until the heap no longer shrinks.
async function settle() {
  let last = Infinity;
  for (let i = 0; i < 100; i++) {
    for (let j = 0; j < 20; j++) await turn();
    global.gc();
    const now = process.memoryUsage().heapUsed;
    if (now >= last && i >= 5) break;
    last = now;
  }
  return process.memoryUsage();
}

async function measure(label, make) {
  const before = await settle();
  let records = 0;
  for (let i = 0; i < calls; i++) {
    addon.initLogger(make(() => { records++; }));
    if (i % 100 === 0) addon.getDiskCapacity('C:');
    if (i % 100 === 99) await turn();
  }
  const after = await settle();
  console.log(`${label}: ${calls} initLogger calls, ${records} records delivered; ` +
    `rss ${mib(before.rss)} -> ${mib(after.rss)} MiB (${mib(after.rss - before.rss)}), ` +
    `heap ${mib(before.heapUsed)} -> ${mib(after.heapUsed)} MiB (${mib(after.heapUsed - before.heapUsed)})`);
}

(async () => {
  console.log(`module: ${addonPath}`);
  await measure('plain callbacks', (count) => () => count());
  await measure('closures holding 8 KiB each', (count) => {
    const data = new Array(1024).fill(Math.random());
    return () => { count(); return data.length; };
  });
})();
