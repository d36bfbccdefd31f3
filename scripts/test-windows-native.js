#!/usr/bin/env node
'use strict';
// The Windows suite on Windows itself, with node (no Wine): the same test
// files as npm run test:windows, against one Windows module.
//   npm run test:windows:native -- [--addon FILE] [--programs DIR] [NODE ARGS | FILES...]
// --addon: the main module (default: prebuilds/win32-<arch>/hello-addon.napi.node
//   of this checkout, for the running node's architecture); the companion is
//   the one beside it.
// --programs: the folder of the suite's helper programs (registry_probe.exe
//   and the like; default: those of this checkout's build of that architecture).
// Arguments starting with "-" go to node; others are test files to run
// instead of test/*.test.js. Exits with node's status.
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const repo = path.join(__dirname, '..');
const die = (message) => {
  console.error(`test-windows-native: error: ${message}`);
  process.exit(1);
};
if (process.platform !== 'win32') die('this runs the suite on Windows; elsewhere use npm run test:windows (Wine)');

const BUILDS = { x64: 'build-win', ia32: 'build-win-ia32', arm64: 'build-zig-aarch64' };
let addon = path.join(repo, 'prebuilds', `win32-${process.arch}`, 'hello-addon.napi.node');
let programs = BUILDS[process.arch] && path.join(repo, BUILDS[process.arch], 'Release');
const nodeArgs = [];
const files = [];
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--addon') addon = path.resolve(args[++i] || die('--addon needs a file'));
  else if (args[i] === '--programs') programs = path.resolve(args[++i] || die('--programs needs a folder'));
  else if (args[i].startsWith('-')) nodeArgs.push(args[i]);
  else files.push(args[i]);
}
if (!fs.existsSync(addon)) die(`no module at ${addon} (--addon FILE)`);
if (!programs || !fs.existsSync(path.join(programs, 'registry_probe.exe'))) {
  die(`no helper programs in ${programs} (--programs DIR: the *.exe of a Windows build of this architecture)`);
}
if (files.length === 0) {
  const dir = path.join(repo, 'test');
  files.push(...fs.readdirSync(dir).filter((f) => f.endsWith('.test.js')).sort().map((f) => path.join(dir, f)));
}

console.log(`test-windows-native: node ${process.version} ${process.arch}, ${addon}, programs in ${programs}`);
// As the Wine runner sets them: the module under test, its helpers, and the
// package's own loader held to the same file.
const env = { ...process.env, HELLO_ADDON_PATH: addon, HELLO_PROGRAMS_DIR: programs, PREBUILDS_ONLY: '1',
  HELLO_ARCH: process.arch };
const run = spawnSync(process.execPath, ['--test', '--test-timeout=300000', ...nodeArgs, ...files],
  { cwd: repo, env, stdio: 'inherit' });
process.exit(run.status ?? 1);
