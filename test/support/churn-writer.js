'use strict';
const path = require('node:path');
const { spawn } = require('node:child_process');
const { isWindows, programsDir } = require('./addon');

// The Windows writer, built by the cross build beside the test programs.
const churnProgram = path.join(programsDir, 'registry_churn.exe');

// A program that adds and deletes one Uninstall subkey (with a "DisplayName")
// in a tight loop until stopFile appears; resolves to how many it added.
function startChurn(keyPath, displayName, boundMs, stopFile) {
  const child = isWindows
    ? spawn(churnProgram,
      [keyPath.slice('HKEY_LOCAL_MACHINE\\'.length), String(boundMs), stopFile, displayName], { windowsHide: true })
    : spawn(process.execPath, [path.join(__dirname, 'churn.js'), keyPath, String(boundMs), stopFile, displayName],
      { env: process.env });
  let out = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve(Number(out.trim())) : reject(new Error(`churn exited with ${code}`))));
  });
}

module.exports = { startChurn, churnProgram };
