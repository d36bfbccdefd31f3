#!/usr/bin/env node
'use strict';
// Prints the machine's inventory as the module sees it: the installed
// applications as Programs and Features lists them (listApps: name, version,
// publisher, size), machine id, product name, free space of the system drive
// and the Apps-folder entries. `--all` lists the hidden entries too (system
// components, updates, entries without an uninstall command); `--json` prints
// the same as JSON, the applications as their entries.
//
// It reads through the promise forms, all at once, and shows that its own
// thread stayed free meanwhile: a timer's ticks and the event loop's longest
// delay while it waited.
//
// On Windows it reads the real machine. Elsewhere the module runs against its
// stand-in; with no HELLO_STANDIN_ROOT set, the sample machine in examples/.
// The stand-in writes its logs under its root: a root inside node_modules (an
// installed package) or one this user cannot write is read from a copy in a
// temporary folder, removed at exit, so that nothing is written there.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance, monitorEventLoopDelay } = require('node:perf_hooks');

// A reader that goes away (| head) ends the command quietly.
for (const stream of [process.stdout, process.stderr]) {
  stream.on('error', (error) => {
    if (error.code !== 'EPIPE') throw error;
    process.exit(0);
  });
}

function writable(dir) {
  try {
    fs.accessSync(dir, fs.constants.W_OK);
    return fs.readdirSync(dir, { withFileTypes: true })
      .every((entry) => !entry.isDirectory() || writable(path.join(dir, entry.name)));
  } catch {
    return false;
  }
}

function standinRoot(root) {
  const real = fs.existsSync(root) ? fs.realpathSync(root) : root;
  if (!real.split(path.sep).includes('node_modules') && writable(real)) return root;
  const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-inventory-'));
  process.on('exit', () => fs.rmSync(copy, { recursive: true, force: true }));
  fs.cpSync(real, copy, { recursive: true, filter: (from) => !from.endsWith('.log') });
  return copy;
}

if (process.platform !== 'win32') {
  const root = process.env.HELLO_STANDIN_ROOT || path.join(__dirname, '..', 'examples', 'sample-machine');
  process.env.HELLO_STANDIN_ROOT = standinRoot(root);
}
const hello = require('..');

const systemDrive = process.platform === 'win32' ? (process.env.SystemDrive || 'C:') : 'C:';
const all = process.argv.includes('--all');

async function read() {
  const { promises } = hello;
  const delay = monitorEventLoopDelay({ resolution: 1 });
  let ticks = 0;
  const timer = setInterval(() => { ticks += 1; }, 10);
  delay.enable();
  const start = performance.now();
  const [applications, deviceId, productName, freeMiB, appsFolder] = await Promise.all([
    promises.listApps({ hidden: all }), promises.getDeviceId(), promises.getProductName(),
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

// A size as Programs and Features shows it.
function size(kiB) {
  if (kiB === null) return '';
  if (kiB < 1024) return `${kiB} KB`;
  if (kiB < 1024 * 1024) return `${(kiB / 1024).toFixed(1)} MB`;
  return `${(kiB / 1024 / 1024).toFixed(2)} GB`;
}

function show(inventory, waited) {
  if (process.argv.includes('--json')) {
    console.log(JSON.stringify(inventory, null, 2));
  } else {
    const table = (rows, headers) => {
      const widths = headers.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
      const line = (cells) => cells.map((c, i) => c.padEnd(widths[i])).join('  ').trimEnd();
      return [line(headers), line(widths.map((w) => '-'.repeat(w))), ...rows.map(line)].join('\n');
    };
    const { applications } = inventory;
    console.log(`Installed applications${all ? ', hidden ones included' : ''} (${applications.length})`);
    const row = (a) => [a.name, a.version, a.publisher, size(a.estimatedSizeKiB), ...(all ? [a.hidden ? 'hidden' : ''] : [])];
    console.log(table(applications.map(row), ['Name', 'Version', 'Publisher', 'Size', ...(all ? [''] : [])]));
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
