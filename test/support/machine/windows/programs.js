'use strict';
// Programs for the tests on the real machine: installers as .cmd files of
// reg.exe commands (only a .cmd runs as a script), and copies of
// hostname.exe, which prints the computer's name and ends.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { canonicalKey } = require('../keys');
const { REG_VIEW } = require('./registry');

// A folder in %TEMP% made on first use; what still runs in it at exit (an
// installer, ENOTEMPTY) keeps it, and nothing after that depends on its going.
function tempFolder(prefix) {
  let dir = null;
  return () => {
    if (dir === null) {
      dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
      process.on('exit', () => { try { fs.rmSync(dir, { recursive: true, force: true }); } catch {} });
    }
    return dir;
  };
}

const programsFolder = tempFolder('hello-programs-');
const launchFolder = tempFolder('hello-launch-');

const programPath = (name) => `${programsFolder()}\\${name}.cmd`;

function cmdText(text) {
  // Kept to what a quoted cmd.exe argument carries unchanged.
  if (/["%\r\n]|\\$/.test(text)) throw new Error(`not usable in a .cmd program: ${JSON.stringify(text)}`);
  return `"${text}"`;
}

// The steps as cmd.exe runs them ({wait} in whole seconds).
function cmdScript(steps) {
  const lines = ['@echo off'];
  steps.forEach((step, i) => {
    if (step.wait !== undefined) lines.push(`ping -n ${Math.ceil(step.wait / 1000) + 1} 127.0.0.1 >nul`);
    if (step.waitFor !== undefined) {
      lines.push(`:wait${i}`, `if exist ${cmdText(step.waitFor)} goto done${i}`,
        'ping -n 2 127.0.0.1 >nul', `goto wait${i}`, `:done${i}`);
    }
    for (const [key, values] of Object.entries(step.setKeys || {})) {
      lines.push(`reg add ${cmdText(canonicalKey(key))} /f ${REG_VIEW} >nul`);
      for (const [name, value] of Object.entries(values)) {
        if (typeof value !== 'string') throw new Error('a .cmd program sets string values only');
        lines.push(`reg add ${cmdText(canonicalKey(key))} /v ${cmdText(name)} /t REG_SZ /d ${cmdText(value)} /f ${REG_VIEW} >nul`);
      }
    }
    for (const key of step.deleteKeys || []) lines.push(`reg delete ${cmdText(canonicalKey(key))} /f ${REG_VIEW} >nul 2>nul`);
    if (step.exit !== undefined) lines.push(`exit /b ${Number(step.exit)}`);
  });
  lines.push('exit /b 0', '');
  return lines.join('\r\n');
}

function writeRegistryProgram(name, steps) {
  const file = programPath(name);
  fs.writeFileSync(file, cmdScript(steps));
  return file;
}

function addProgram(name) {
  const file = path.join(launchFolder(), ...name.split('\\'));
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.copyFileSync(path.join(process.env.SystemRoot || 'C:\\windows', 'system32', 'hostname.exe'), file);
  return file;
}

module.exports = { programsFolder, programPath, writeRegistryProgram, addProgram };
