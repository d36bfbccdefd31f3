#!/usr/bin/env node
'use strict';
// Prints the machine's inventory as the module sees it: installed
// applications, machine id, product name, free space of the system drive and
// the Apps-folder entries. `--json` prints the same as JSON.
//
// It reads through the promise forms, all at once, and shows that its own
// thread stayed free meanwhile: a timer's ticks and the event loop's longest
// delay while it waited.
//
// On Windows it reads the real machine. Elsewhere the module runs against its
// stand-in; with no HELLO_STANDIN_ROOT set, the sample machine in examples/.
const path = require('node:path');
const { performance, monitorEventLoopDelay } = require('node:perf_hooks');

if (process.platform !== 'win32' && !process.env.HELLO_STANDIN_ROOT) {
  process.env.HELLO_STANDIN_ROOT = path.join(__dirname, '..', 'examples', 'sample-machine');
}
const hello = require('..');

const systemDrive = process.platform === 'win32' ? (process.env.SystemDrive || 'C:') : 'C:';

async function read() {
  const { promises } = hello;
  const delay = monitorEventLoopDelay({ resolution: 1 });
  let ticks = 0;
  const timer = setInterval(() => { ticks += 1; }, 10);
  delay.enable();
  const start = performance.now();
  const [applications, deviceId, productName, freeMiB, appsFolder] = await Promise.all([
    promises.getAllAppList(), promises.getDeviceId(), promises.getProductName(),
    promises.getDiskCapacity(systemDrive), promises.getAppsFolderInfo(),
  ]);
  const took = performance.now() - start;
  delay.disable();
  clearInterval(timer);
  return {
    inventory: { applications, deviceId, productName, systemDrive, freeMiB, appsFolder },
    waited: { ms: took, ticks, maxDelayMs: delay.max / 1e6 },
  };
}

read().then(({ inventory, waited }) => show(inventory, waited));

function show(inventory, waited) {
  if (process.argv.includes('--json')) {
    console.log(JSON.stringify(inventory, null, 2));
  } else {
    const table = (rows, headers) => {
      const widths = headers.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
      const line = (cells) => cells.map((c, i) => c.padEnd(widths[i])).join('  ').trimEnd();
      return [line(headers), line(widths.map((w) => '-'.repeat(w))), ...rows.map(line)].join('\n');
    };
    console.log(`Installed applications (${inventory.applications.length})`);
    console.log(table(inventory.applications.map((a) => [a.DisplayName, a.DisplayVersion]), ['Name', 'Version']));
    console.log();
    console.log(`Machine id:    ${inventory.deviceId || '(unknown)'}`);
    console.log(`Product name:  ${inventory.productName || '(unknown)'}`);
    console.log(`Free on ${systemDrive}     ${inventory.freeMiB < 0 ? '(unknown)' : `${inventory.freeMiB} MiB`}`);
    console.log();
    console.log(`Apps folder (${inventory.appsFolder.length})`);
    console.log(table(inventory.appsFolder.map((e) => [e.DisplayName, e.ParsingName]), ['Name', 'Parsing name']));
    console.log();
    console.log(`Read in ${waited.ms.toFixed(0)} ms off this thread: meanwhile a 10 ms timer fired ${waited.ticks} ` +
      `times and the event loop was never held up for more than ${waited.maxDelayMs.toFixed(1)} ms.`);
  }
}
