'use strict';
// 200 installs and 200 uninstalls at once, as a store client makes them: each
// installer adds its application's Uninstall subkey, each uninstaller deletes
// its own, all while the others run. Prints how many uninstalls of a present
// application did not find it ("Get uninstall path is empty!"), how many
// installs did not find theirs, and the outcomes.
//   node bench/mixed-requests.js              host build on the stand-in
//   scripts/wine/wine-node.sh bench/mixed-requests.js   (with HELLO_ADDON_PATH) under Wine
// Env: HELLO_MIXED_COUNT (default 200 of each).
const machine = require('../test/support/machine');
const { isWindows, load } = require('../test/support/addon');
const { install, uninstall } = require('../test/support/requests');

machine.create();
const addon = load();
const COUNT = Number(process.env.HELLO_MIXED_COUNT) || 200;
const tag = `zzHelloMixed${process.pid.toString(36)}x${Date.now().toString(36)}`;
const key = (kind, i) => machine.uninstallKey('user', `${tag}-${kind}-${String(i).padStart(3, '0')}`);
const name = (kind, i) => `${tag} ${kind} ${String(i).padStart(3, '0')}`;

async function main() {
  const present = {};
  for (let i = 0; i < COUNT; i++) {
    const uninstaller = machine.addRegistryProgram(`${tag}-u${i}`, [{ deleteKeys: [key('old', i)] }]);
    present[key('old', i)] = { DisplayName: name('old', i), DisplayVersion: '1.0', UninstallString: `"${uninstaller}"` };
  }
  machine.setKeys(present);
  const installers = [];
  for (let i = 0; i < COUNT; i++) {
    installers.push(machine.addRegistryProgram(`${tag}-i${i}`,
      [{ setKeys: { [key('new', i)]: { DisplayName: name('new', i), DisplayVersion: '2.0' } } }]));
  }
  const start = Date.now();
  const requests = [];
  for (let i = 0; i < COUNT; i++) {
    requests.push(['install', install(addon, installers[i], name('new', i)).outcome]);
    requests.push(['uninstall', uninstall(addon, name('old', i)).outcome]);
  }
  const outcomes = {};
  let missed = 0;
  let installMissed = 0;
  for (const [kind, outcome] of requests) {
    const result = await outcome;
    const label = `${kind} ${result.Result} ${result.ErrMsg}`;
    outcomes[label] = (outcomes[label] || 0) + 1;
    if (kind === 'uninstall' && result.ErrMsg === 'Get uninstall path is empty!') missed++;
    if (kind === 'install' && result.ErrMsg === 'Cannot find the app from registry!') installMissed++;
  }
  console.log(`${COUNT} installs and ${COUNT} uninstalls at once, ${isWindows ? 'Windows build' : 'host build on the stand-in'}, ` +
    `${((Date.now() - start) / 1000).toFixed(1)} s`);
  console.log(`uninstalls of a present application that did not find it: ${missed} of ${COUNT}`);
  console.log(`installs that did not find their application: ${installMissed} of ${COUNT}`);
  for (const [label, n] of Object.entries(outcomes).sort()) console.log(`  ${String(n).padStart(4)}  ${label}`);
  machine.removeAddedKeys();
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
