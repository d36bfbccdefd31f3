'use strict';
// The calls the stand-in records in its log files (docs/standin.md), read back.
const fs = require('node:fs');
const path = require('node:path');
const { underRoot, hostPath } = require('./root');

function lines(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean);
}

// "k=N k=N ..." as {k: N, ...}.
function numbers(pairs, record = {}) {
  for (const pair of pairs) {
    const [k, v] = pair.split('=');
    record[k] = Number(v);
  }
  return record;
}

// Calls of user32's SetWindowCompositionAttribute made so far.
const compositionCalls = () => lines(underRoot('system', 'composition.log')).map((line) => numbers(line.split(' ')));

// CreateProcessW and ShellExecuteExW calls made so far.
const launches = () => lines(underRoot('system', 'launches.log')).map((line) => JSON.parse(line));

// CoInitialize/CoUninitialize calls so far: {call, thread, depth, ...};
// CoUninitialize also gives the live COM objects and CoTaskMem blocks of the
// process at that moment.
const comCalls = () => lines(underRoot('shell', 'com.log')).map((line) => {
  const [call, ...pairs] = line.split(' ');
  return numbers(pairs, { call });
});

// The argument lists of every finished run of a program made by addProgram.
function programRuns(windowsPath) {
  const runs = `${hostPath(windowsPath)}.runs`;
  if (!fs.existsSync(runs)) return [];
  return fs.readFileSync(runs, 'utf8').split('\n').filter((l, i, all) => i < all.length - 1)
    .map((line) => line.split('\x1f').slice(0, -1));
}

module.exports = { compositionCalls, launches, comCalls, programRuns };
