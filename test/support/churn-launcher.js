'use strict';
// Starts the registry churn beside a test: the writer process of the build
// under test, registry_churn.exe on Windows, children/host-churn-writer.js on
// the host's stand-in.
const path = require('node:path');
const { spawn } = require('node:child_process');
const { isWindows, programsDir } = require('./addon');

// The Windows writer, built by the cross build beside the test programs.
const churnProgram = path.join(programsDir, 'registry_churn.exe');

// A program that adds and deletes the subkeys `names` below parentKey (each
// with a "DisplayName"), one after another in a tight loop, until stopFile
// appears or boundMs is up; resolves to how many keys it added.
function startChurn({ parentKey, names, boundMs, stopFile, displayName }) {
  const args = [parentKey, String(boundMs), stopFile, displayName, ...names];
  const child = isWindows
    ? spawn(churnProgram, args, { windowsHide: true })
    : spawn(process.execPath, [path.join(__dirname, 'children', 'host-churn-writer.js'), ...args], { env: process.env });
  let out = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    // 'close', not 'exit': the count may still be in the pipe when the process has ended.
    child.on('close', (code) => {
      const added = Number(out.trim());
      if (code === 0 && out.trim() !== '' && Number.isInteger(added)) resolve(added);
      else reject(new Error(`churn exited with ${code}, printing ${JSON.stringify(out)}`));
    });
  });
}

module.exports = { startChurn, churnProgram };
