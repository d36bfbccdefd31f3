'use strict';
// The body of a program written by machine.addRegistryProgram on the host
// build: runs its steps against the stand-in machine it was started on.
const fs = require('node:fs');
const machine = require('./machine');

machine.attach();
machine.runProgramSteps(JSON.parse(fs.readFileSync(process.argv[2], 'utf8'))).catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
