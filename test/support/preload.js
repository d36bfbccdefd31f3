'use strict';
// A sanitizer's runtime for the processes under test, and for no other
// (docs/contributing.md, "Sanitizers"): loaded into every test process with
// `node --require ./test/support/preload.js --test ...` and
// HELLO_TEST_PRELOAD naming the runtime. The node processes the suite starts
// (which may load the module) get it as LD_PRELOAD; anything else they start
// (cmake and its compiler, npm, tar, a shell script the stand-in runs) does
// not, since under the runtime cmake never reaps its compiler and a shell
// script's output carries the runtime's warnings.
const childProcess = require('node:child_process');

const preload = process.env.HELLO_TEST_PRELOAD;
if (preload && process.platform === 'linux') {
  // This process is under test too when the runner started it with the
  // runtime; what it starts itself has the variable only when added below.
  delete process.env.LD_PRELOAD;
  const withPreload = (options) => {
    const env = (options && options.env) || process.env;
    return { ...options, env: { ...env, LD_PRELOAD: preload } };
  };
  // (file, [args], [options], [callback]) with node as the file, or fork's
  // (module, [args], [options]).
  const wrap = (original, always) => function wrapped(file, ...rest) {
    if (!always && file !== process.execPath) return original.call(this, file, ...rest);
    const args = Array.isArray(rest[0]) ? rest.shift() : [];
    const options = rest[0] !== null && typeof rest[0] === 'object' ? rest.shift() : undefined;
    return original.call(this, file, args, withPreload(options), ...rest);
  };
  for (const name of ['spawn', 'spawnSync', 'execFile', 'execFileSync']) {
    childProcess[name] = wrap(childProcess[name], false);
  }
  childProcess.fork = wrap(childProcess.fork, true);
  // The runner starts each test file: with the runtime.
  if (process.execArgv.includes('--test')) process.env.LD_PRELOAD = preload;
}
