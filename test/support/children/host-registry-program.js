'use strict';
// The body of a program written by machine.addRegistryProgram on the host
// build: runs the steps kept beside it against the stand-in machine that it
// was started on.
const fs = require('node:fs');
const machine = require('../machine');

machine.attach();
machine.runProgramSteps(JSON.parse(fs.readFileSync(`${process.argv[1]}.steps.json`, 'utf8'))).catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
