'use strict';
// Programs for the tests on the stand-in machine: installers that change its
// registry (node scripts that run the steps kept beside them), and small
// programs that note their arguments.
const fs = require('node:fs');
const path = require('node:path');
const { addDrive, hostPath, standinRoot } = require('./root');
const registry = require('./registry');

const programsFolder = () => {
  addDrive('C');
  fs.mkdirSync(hostPath('C:\\hello-programs'), { recursive: true });
  return 'C:\\hello-programs';
};

const programPath = (name) => `${programsFolder()}\\${name}.exe`;

// A node script of its own: no shell in between, so that nothing but node
// runs under a sanitizer's preloaded runtime.
function writeRegistryProgram(name, steps) {
  const file = programPath(name);
  const script = hostPath(file);
  fs.writeFileSync(`${script}.steps.json`, JSON.stringify(steps));
  fs.writeFileSync(script, `#!${process.execPath}\nrequire(${JSON.stringify(path.join(__dirname, '..', '..', 'children', 'host-registry-program.js'))});\n`,
    { mode: 0o755 });
  return file;
}

// What such a program does (test/support/children/host-registry-program.js).
async function runProgramSteps(steps) {
  for (const step of steps) {
    if (step.wait !== undefined) await new Promise((resolve) => setTimeout(resolve, step.wait));
    if (step.waitFor !== undefined) {
      // A program outlives the host that started it when that host was torn
      // down; once the test's machine is gone there is nothing left to wait for.
      while (!fs.existsSync(hostPath(step.waitFor)) && fs.existsSync(standinRoot())) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
    if (step.setKeys) registry.writer.write(step.setKeys);
    if (step.deleteKeys) registry.writer.remove(step.deleteKeys);
    if (step.exit !== undefined) {
      // A Windows code wider than an exit status goes in the stand-in's note.
      const notes = path.join(standinRoot(), 'system', 'exit-codes');
      fs.mkdirSync(notes, { recursive: true });
      fs.writeFileSync(path.join(notes, String(process.pid)), String(step.exit));
      process.exitCode = step.exit & 0xff;
      return;
    }
  }
}

// A shell script that notes its arguments (logs.programRuns reads them).
function addProgram(name) {
  const windowsPath = `C:\\ZqxLaunch\\${name}`;
  const file = hostPath(windowsPath);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const runs = `${file}.runs`;
  const quoted = `'${runs.replace(/'/g, "'\\''")}'`;
  fs.writeFileSync(file, [
    '#!/bin/sh',
    `{ for a in "$@"; do printf '%s\\037' "$a"; done; printf '\\n'; } >> ${quoted}`,
    '',
  ].join('\n'), { mode: 0o755 });
  return windowsPath;
}

module.exports = { programsFolder, programPath, writeRegistryProgram, runProgramSteps, addProgram };
