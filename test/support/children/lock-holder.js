'use strict';
// Takes a lock of test/support/machine/lock.js, says "held", and ends as told:
//   node lock-holder.js <lock file> <wait | exit | throw-at-exit>
// wait: until it is killed; exit: ends without releasing it; throw-at-exit:
// an exit handler before the release throws, as a folder still in use does.
const lock = require('../machine/lock');

const [file, how] = process.argv.slice(2);
const held = lock.take(file, { timeoutMs: 20000 });
if (how === 'throw-at-exit') {
  process.on('exit', () => {
    throw Object.assign(new Error('ENOTEMPTY: directory not empty'), { code: 'ENOTEMPTY' });
  });
  process.on('exit', () => held.release());
}
process.stdout.write('held\n', () => {
  if (how === 'wait') setInterval(() => {}, 1000);
  else process.exit(0);
});
