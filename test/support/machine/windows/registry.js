'use strict';
// The real registry, written by `reg import` of a generated .reg file (one
// call does a whole batch) and read by `reg query`.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { canonicalKey, toValue } = require('../keys');
const lock = require('../lock');

// A 32-bit reg.exe (the one a 32-bit Node.js or module starts) would write
// HKLM\Software into the 32-bit view; the fixtures live in the 64-bit one.
// Wine's 32-bit reg import deletes ([-key]) in the 32-bit view whatever it is
// told, so a 32-bit Node.js runs the 64-bit reg.exe, which a 32-bit process
// reaches through Sysnative.
const REG_VIEW = '/reg:64';
const REG = process.arch === 'ia32' ? `${process.env.SystemRoot}\\Sysnative\\reg.exe` : 'reg';

function regValueLine(name, value) {
  const quoted = name === '' ? '@' : `"${name.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
  if (value == null) return `${quoted}=-`;
  const { type, bytes } = toValue(value);
  if (type === 4 && bytes.length === 4) return `${quoted}=dword:${bytes.readUInt32LE().toString(16).padStart(8, '0')}`;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join(',');
  return `${quoted}=${type === 3 ? 'hex' : `hex(${type.toString(16)})`}:${hex}`;
}

// reg.exe, run to its end. Under a heavily loaded Wine a process now and then
// fails to start at all (spawnSync's UNKNOWN); that one is started again, a
// few times. One that started and failed is not: its failure is the answer.
function runReg(args) {
  for (let attempt = 1; ; attempt++) {
    const run = spawnSync(REG, args, { encoding: 'utf8', windowsHide: true });
    if (!run.error || run.pid !== 0 || attempt === 5) return run;
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100 * attempt);
  }
}

let regFileCount = 0;
function regImport(body) {
  const text = `Windows Registry Editor Version 5.00\r\n\r\n${body}`;
  const file = path.join(os.tmpdir(), `hello-fixture-${process.pid}-${regFileCount++}.reg`);
  fs.writeFileSync(file, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]));
  try {
    const run = runReg(['import', file, REG_VIEW]);
    if (run.error) throw run.error;
    // reg.exe reports its errors on stdout.
    if (run.status !== 0) throw new Error(`reg import failed (${run.status}): ${run.stdout}${run.stderr}`);
  } finally {
    fs.rmSync(file, { force: true });
  }
}

function write(keys) {
  const body = Object.entries(keys).map(([keyPath, values]) =>
    [`[${canonicalKey(keyPath)}]`, ...Object.entries(values).map(([n, v]) => regValueLine(n, v)), ''].join('\r\n'));
  regImport(`${body.join('\r\n')}\r\n`);
}

function remove(keyPaths) {
  regImport(keyPaths.map((k) => `[-${canonicalKey(k)}]\r\n`).join('\r\n'));
}

// Processes on one registry see each other's keys come and go: a scan by
// index skips a subkey when another process adds or removes one before it,
// and one that notices writes one more log record. So the processes that
// write keys take turns: each holds the turn from its first setKeys until it
// ends (the system releases it with the process). test-windows.sh gives each
// file that writes keys a registry of its own, where the turn is always free;
// the files it runs together must not write any, or they would wait.
let turn = null;
function takeTurn() {
  if (turn !== null) return;
  if (process.env.HELLO_WIN_SHARED_REGISTRY === '1') {
    throw new Error(`${path.basename(process.argv[1] || 'this file')} writes registry keys on the registry `
      + 'other test files share: give it "hello-test: registry of its own" in its first lines');
  }
  turn = lock.take(path.join(os.tmpdir(), 'hello-addon-registry-turn.lock'));
}

// A string value as stored (REG_SZ or REG_EXPAND_SZ), or null when the key or
// the value is missing.
function readString(keyPath, name) {
  const run = runReg(['query', canonicalKey(keyPath), '/v', name, REG_VIEW]);
  if (run.status !== 0) return null;
  const line = run.stdout.split(/\r?\n/).find((l) => l.startsWith(`    ${name}    REG_`));
  const m = line && /^ {4}.*? {4}REG_(?:SZ|EXPAND_SZ) {4}(.*)$/.exec(line);
  return m ? m[1] : null;
}

module.exports = { writer: { write, remove, takeTurn }, readString, REG_VIEW };
