'use strict';
// Writes examples/sample-machine: the stand-in machine `npm start` shows on a
// host other than Windows when no HELLO_STANDIN_ROOT is set. Run it again
// after changing the sample: node scripts/make-sample-machine.js
const fs = require('node:fs');
const path = require('node:path');
const machine = require('../test/support/machine');

machine.create();
const apps = [
  ['user', 'NoteLeaf', { DisplayName: 'NoteLeaf', DisplayVersion: '3.2.1', Publisher: 'Leafworks', EstimatedSize: machine.reg.dword(48213), DisplayIcon: 'C:\\Users\\demo\\AppData\\Local\\NoteLeaf\\noteleaf.exe,0', UninstallString: '"C:\\Users\\demo\\AppData\\Local\\NoteLeaf\\uninstall.exe" /S' }],
  ['machine', '{6B1E2A9C-4D1F-4C1B-9E55-0A7F3D2C9B10}', { DisplayName: 'Pixel Forge Studio', DisplayVersion: '12.0.4', Publisher: 'Pixel Forge Inc.', EstimatedSize: machine.reg.dword(1843200), WindowsInstaller: machine.reg.dword(1), DisplayIcon: '"C:\\Program Files\\Pixel Forge\\forge.exe"', UninstallString: 'MsiExec.exe /X{6B1E2A9C-4D1F-4C1B-9E55-0A7F3D2C9B10}' }],
  ['machine', 'TerminalPlus', { DisplayName: 'Terminal Plus', DisplayVersion: '1.19', Publisher: 'Terminal Plus Team', EstimatedSize: '5120', UninstallString: 'C:\\Program Files\\Terminal Plus\\unins000.exe' }],
  ['machine32', 'OldReader', { DisplayName: 'Old Reader (32-bit)', DisplayVersion: '9.5', UninstallString: '"C:\\Program Files (x86)\\Old Reader\\remove.exe" --quiet' }],
  ['machine32', 'Runtime2015', { DisplayName: 'Sample Runtime 2015 x86', DisplayVersion: '14.0.24215', Publisher: 'Sample Runtimes', SystemComponent: machine.reg.dword(1) }],
];
const keys = {};
for (const [location, subkey, values] of apps) keys[machine.uninstallKey(location, subkey)] = values;
machine.setKeys(keys);
machine.setMachineId('3f2b9c1e-8d4a-4e7b-a1c6-5b0d9e2f7a48');
machine.setProductName('Sample Desktop 5000  ');
machine.addDrive('C');
if (machine.setAppsFolder) {
  machine.setAppsFolder([
    ['NoteLeaf', 'NoteLeaf.Desktop_8wekyb3d8bbwe!App'],
    ['Pixel Forge Studio', 'C:\\Program Files\\Pixel Forge\\forge.exe'],
    ['Calculator', 'Microsoft.WindowsCalculator_8wekyb3d8bbwe!App'],
  ]);
}

const target = path.join(__dirname, '..', 'examples', 'sample-machine');
fs.rmSync(target, { recursive: true, force: true });
fs.cpSync(machine.standinRoot(), target, { recursive: true });
// git keeps no empty directory, and an existing drive is one.
fs.writeFileSync(path.join(target, 'drives', 'C', '.keep'), '');
console.log(`wrote ${target}`);
