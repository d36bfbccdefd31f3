'use strict';
// What a built module exports and imports: ELF with the host's binutils, PE
// with llvm-readobj through the checks that CI runs on every prebuild
// (scripts/check-prebuilds.js), so that the suite and CI hold the same rules.
const { execFileSync, spawnSync } = require('node:child_process');
const checks = require('../../scripts/check-prebuilds');

// Dynamic symbols an ELF module defines.
function elfExports(file) {
  return execFileSync('nm', ['-D', '--defined-only', file], { encoding: 'utf8' })
    .split('\n').map((l) => l.trim().split(/\s+/)[2]).filter(Boolean);
}

// Why PE files cannot be read here, or false.
const readobjMissing = spawnSync('llvm-readobj', ['--version']).error
  ? 'llvm-readobj not found (Debian: apt-get install llvm)' : false;

module.exports = {
  elfExports,
  readobjMissing,
  registrationExports: checks.registrationExports,
  peExports: checks.peExports,
  peEagerImports: (file) => checks.importTables(file).eager,
  checkModule: checks.checkModule,
  cachedNodeExe: checks.cachedNodeExe,
};
