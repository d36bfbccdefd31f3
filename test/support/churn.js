'use strict';
// Adds and deletes registry keys in a tight loop on the stand-in machine it
// was started on, as installers running beside the module would, until the
// stop file appears or the time is up; prints how many keys it added.
//   node churn.js <parent key> <bound ms> <stop file> <DisplayName> <name>...
// The names, below the parent, are added and deleted in turn. The parent must
// exist: the keys are made as the stand-in's files directly (docs/standin.md),
// which is many times faster than through setKeys.
//
// Required, it exports startChurn, which starts this (or, under Windows,
// registry_churn.exe) as a process of its own.
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const machine = require('./machine');
const { isWindows, programsDir } = require('./addon');

const churnProgram = path.join(programsDir, 'registry_churn.exe');

// Starts one writer changing names below parentKey; `done` resolves to the
// number of keys it added once it has stopped (the stop file, or boundMs).
function startChurn({ parentKey, names, boundMs, stopFile, displayName }) {
  const args = [parentKey, String(boundMs), stopFile, displayName, ...names];
  const child = isWindows
    ? spawn(churnProgram, args, { windowsHide: true })
    : spawn(process.execPath, [__filename, ...args], { env: process.env });
  let out = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  const done = new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve(Number(out.trim())) : reject(new Error(`churn exited with ${code}`))));
  });
  return { done };
}

function run() {
  machine.attach();
  const [parentKey, bound, stopFile, displayName, ...names] = process.argv.slice(2);
  const [hive, ...parts] = parentKey.split('\\').filter(Boolean);
  const hives = { HKCU: 'HKEY_CURRENT_USER', HKLM: 'HKEY_LOCAL_MACHINE' };
  const parent = path.join(machine.standinRoot(), 'registry', hives[hive] || hive, ...parts);
  if (!fs.statSync(parent).isDirectory()) throw new Error(`no key ${parentKey}`);
  // A REG_SZ value file: the type, then the text and its terminator.
  const type = Buffer.alloc(4);
  type.writeUInt32LE(1);
  const value = Buffer.concat([type, Buffer.from(`${displayName}\0`, 'utf16le')]);
  const dirs = names.map((name) => path.join(parent, name));
  const start = Date.now();
  let added = 0;
  for (let round = 0; ; ++round) {
    if ((round & 63) === 0 && (Date.now() - start >= Number(bound) || fs.existsSync(stopFile))) break;
    const dir = dirs[round % dirs.length];
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, '=DisplayName'), value);
    ++added;
    fs.rmSync(dir, { recursive: true });
  }
  console.log(added);
}

if (require.main === module) run();
else module.exports = { startChurn, churnProgram };
