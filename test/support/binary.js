'use strict';
// What a built module exports and imports, read with the host's binutils.
const { execFileSync } = require('node:child_process');

// Dynamic symbols an ELF module defines.
function elfExports(file) {
  return execFileSync('nm', ['-D', '--defined-only', file], { encoding: 'utf8' })
    .split('\n').map((l) => l.trim().split(/\s+/)[2]).filter(Boolean);
}

function peDump(file) {
  return execFileSync('x86_64-w64-mingw32-objdump', ['-p', file], { encoding: 'utf8', maxBuffer: 64 << 20 });
}

// Names in a PE module's export table.
function peExports(file) {
  const table = peDump(file).split('[Ordinal/Name Pointer] Table')[1] || '';
  return [...table.matchAll(/^\s*\[\s*\d+\]\s+(\S+)$/gm)].map((m) => m[1]);
}

// DLLs a PE module imports when it is loaded (its import tables; delay-loaded
// ones are not there).
function peEagerImports(file) {
  const dump = peDump(file);
  const start = dump.indexOf('The Import Tables');
  if (start < 0) return [];
  const rest = dump.slice(start);
  const end = rest.slice(1).search(/^The /m);
  const tables = end < 0 ? rest : rest.slice(0, end + 1);
  return [...tables.matchAll(/^\s*DLL Name: (\S+)$/gm)].map((m) => m[1]);
}

module.exports = { elfExports, peExports, peEagerImports };
