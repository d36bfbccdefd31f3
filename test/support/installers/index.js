'use strict';
// Real installers for the tests, built at test time with Debian's NSIS
// (makensis) and Windows Installer (wixl) compilers: scripts and a WiX source
// are written to a folder and compiled there. Both compilers are Unix programs,
// so under Windows (the Windows Node.js under Wine cannot start them) the
// set is built before the run by `node test/support/installers/build.js DIR`
// (scripts/wine/test-windows.sh does) and read back here from HELLO_INSTALLERS.
//
// Every name carries the build's tag, so a run never meets the entries of
// another, and a key a killed run left behind is never taken for its own.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawnSync } = require('node:child_process');

const UNINSTALL = 'Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall';

// Where an entry lands, as test/support/machine names the Uninstall keys. NSIS
// installers are 32-bit programs: HKLM writes go to the 32-bit view
// (WOW6432Node on 64-bit Windows) unless the script asks for the 64-bit one.
const LOCATIONS = {
  user: { root: 'HKCU', regView: null, level: 'user' },
  machine: { root: 'HKLM', regView: 64, level: 'admin' },
  machine32: { root: 'HKLM', regView: null, level: 'admin' },
};

function tool(name, debianPackage) {
  const run = spawnSync(name, name === 'makensis' ? ['-VERSION'] : ['--help'], { encoding: 'utf8' });
  if (run.error) return `${name} is not installed (Debian package ${debianPackage})`;
  return false;
}

// Why the set cannot be built here, or false.
function missing() {
  return tool('makensis', 'nsis') || tool('wixl', 'wixl') || false;
}

function newTag() {
  return `zzHelloInst${process.pid.toString(36)}x${Date.now().toString(36)}`;
}

function guid() {
  return `{${crypto.randomUUID().toUpperCase()}}`;
}

// NSIS string literal in double quotes: $ and " are escaped the NSIS way.
function nsisString(text) {
  return `"${String(text).replace(/\$/g, '$$$$').replace(/"/g, '$\\"')}"`;
}

function compile(command, args, cwd) {
  const started = process.hrtime.bigint();
  const run = spawnSync(command, args, { cwd, encoding: 'utf8' });
  if (run.error) throw new Error(`${command}: ${run.error.message}`);
  if (run.status !== 0) throw new Error(`${command} ${args.join(' ')} failed (${run.status}):\n${run.stdout}\n${run.stderr}`);
  return Number(process.hrtime.bigint() - started) / 1e6;
}

// The registry lines of an entry, in NSIS.
function writeEntry(location, key, values) {
  const { root, regView } = LOCATIONS[location];
  const lines = regView ? [`  SetRegView ${regView}`] : [];
  for (const [name, value] of Object.entries(values)) {
    lines.push(`  WriteRegStr ${root} ${nsisString(`${UNINSTALL}\\${key}`)} ${nsisString(name)} ${value}`);
  }
  return lines;
}

// An NSIS installer. Options:
//   entry: { key, name, version, location } the Uninstall entry it writes and
//          its uninstaller removes; none: it registers nothing
//   exitCode: SetErrorLevel at the end (3010: reboot required)
//   abort: the section aborts before it writes anything (exit code 2)
//   exec: a command line it starts without waiting, just before it ends
function nsisScript(file, { entry, exitCode, abort, exec, level = 'admin', folder }) {
  const lines = [
    'Unicode true',
    `Name ${nsisString(path.basename(file, '.exe'))}`,
    `OutFile ${nsisString(file)}`,
    `RequestExecutionLevel ${level}`,
    `InstallDir ${level === 'user' ? '"$LOCALAPPDATA' : '"$PROGRAMFILES'}\\${folder}"`,
    'SilentInstall normal',
    'Section',
  ];
  if (abort) lines.push('  Abort');
  lines.push('  SetOutPath "$INSTDIR"');
  if (entry) {
    const uninstaller = '$INSTDIR\\uninstall.exe';
    lines.push(`  WriteUninstaller "${uninstaller}"`);
    // A value of its own each run, as an installer that records when it ran:
    // Wine leaves a key's last-write time alone when a value is set to what
    // it holds, so a run that wrote only the same values would leave no
    // trace of itself in the entry.
    lines.push('  GetTempFileName $0', '  Delete $0');
    lines.push(...writeEntry(entry.location, entry.key, {
      HelloFixtureRun: '"$0"',
      DisplayName: nsisString(entry.name),
      DisplayVersion: nsisString(entry.version),
      Publisher: '"Hello Fixtures"',
      InstallLocation: '"$INSTDIR"',
      UninstallString: `'"${uninstaller}"'`,
      QuietUninstallString: `'"${uninstaller}" /S'`,
    }));
  }
  if (exec) lines.push(`  Exec '${exec}'`);
  if (exitCode !== undefined) lines.push(`  SetErrorLevel ${exitCode}`);
  lines.push('SectionEnd');
  if (entry) {
    const { root, regView } = LOCATIONS[entry.location];
    lines.push('Section Uninstall');
    if (regView) lines.push(`  SetRegView ${regView}`);
    lines.push(`  DeleteRegKey ${root} ${nsisString(`${UNINSTALL}\\${entry.key}`)}`);
    lines.push('  Delete "$INSTDIR\\uninstall.exe"', '  RMDir "$INSTDIR"', 'SectionEnd');
  }
  return `${lines.join('\n')}\n`;
}

function buildNsis(dir, file, options) {
  const script = path.join(dir, `${path.basename(file, '.exe')}.nsi`);
  fs.writeFileSync(script, nsisScript(file, options));
  const ms = compile('makensis', ['-V2', '-NOCD', path.basename(script)], dir);
  return { file: path.join(dir, file), buildMs: ms };
}

// A per-machine Windows Installer package of one file. Windows Installer
// registers it under Uninstall\{ProductCode} with WindowsInstaller=1.
function buildMsi(dir, file, { name, version, productCode, folder }) {
  const source = path.join(dir, `${path.basename(file, '.msi')}.wxs`);
  const payload = `${path.basename(file, '.msi')}.txt`;
  fs.writeFileSync(path.join(dir, payload), `${name} ${version}\n`);
  fs.writeFileSync(source, `<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="${productCode}" Name="${name}" Language="1033" Version="${version}"
           Manufacturer="Hello Fixtures" UpgradeCode="${guid()}">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine" Comments="${name}"/>
    <Media Id="1" Cabinet="payload.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="${folder}">
          <Component Id="Payload" Guid="${guid()}">
            <File Id="Payload" Source="${payload}" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1">
      <ComponentRef Id="Payload"/>
    </Feature>
  </Product>
</Wix>
`);
  const ms = compile('wixl', ['-o', file, path.basename(source)], dir);
  return { file: path.join(dir, file), buildMs: ms };
}

// Builds the whole set into dir and returns its manifest (also written to
// dir/manifest.json). Each installer: { file, buildMs, exitCode (expected),
// entry: { key, location, name, version } or null, productCode for MSIs }.
function build(dir, { tag = newTag() } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const entry = (suffix, version, location) => ({
    key: `${tag}-${suffix}`, name: `Hello Fixture ${tag} ${suffix}`, version, location,
  });
  const nsis = (file, options) => {
    const level = options.entry ? LOCATIONS[options.entry.location].level : 'admin';
    return {
      ...buildNsis(dir, file, { level, folder: `${tag}-${path.basename(file, '.exe')}`, ...options }),
      exitCode: options.exitCode ?? (options.abort ? 2 : 0),
      entry: options.entry || null,
    };
  };
  const msi = (file, suffix) => {
    const productCode = guid();
    const name = `Hello Fixture ${tag} ${suffix}`;
    return {
      ...buildMsi(dir, file, { name, version: '1.0.0', productCode, folder: `${tag}-${suffix}` }),
      exitCode: 0,
      productCode,
      // Windows Installer names the entry after the product code; a 32-bit
      // package's entry is in the 32-bit view.
      entry: { key: productCode, name, version: '1.0.0', location: 'machine32' },
    };
  };

  // One application at version 1 and 2: the folder is the same, so version 2
  // runs over version 1 and its uninstaller replaces the first one's.
  const appFolder = `${tag}-app`;
  const set = {
    tag,
    appV1: nsis('app-v1.exe', { entry: entry('app', '1.0.0', 'machine32'), folder: appFolder }),
    appV2: nsis('app-v2.exe', { entry: entry('app', '2.0.0', 'machine32'), folder: appFolder }),
    app64: nsis('app-64.exe', { entry: entry('app64', '1.0.0', 'machine') }),
    userApp: nsis('user-app.exe', { entry: entry('user', '1.0.0', 'user') }),
    reboot: nsis('reboot.exe', { entry: entry('reboot', '1.0.0', 'machine32'), exitCode: 3010 }),
    abort: nsis('abort.exe', { abort: true }),
    nothing: nsis('nothing.exe', {}),
    msi: msi('package.msi', 'msi'),
  };
  // The bootstrapper hands its package to msiexec without waiting and ends.
  set.bootMsi = msi('boot.msi', 'boot');
  set.bootstrapper = {
    ...nsis('bootstrapper.exe', {
      exec: '"$SYSDIR\\msiexec.exe" /i "$EXEDIR\\boot.msi" /quiet /norestart',
    }),
    entry: set.bootMsi.entry,
    productCode: set.bootMsi.productCode,
  };
  fs.writeFileSync(path.join(dir, 'manifest.json'), `${JSON.stringify(set, null, 2)}\n`);
  return set;
}

// The set for this test process: under Windows the one the run built
// (HELLO_INSTALLERS, a folder holding manifest.json, whose paths are made
// relative to it), elsewhere built now into dir. { set } or { skip: reason }.
function load(dir) {
  if (process.platform === 'win32') {
    const folder = process.env.HELLO_INSTALLERS;
    if (!folder) return { skip: 'no installers were built for this run (HELLO_INSTALLERS is unset)' };
    const manifest = path.join(folder, 'manifest.json');
    if (!fs.existsSync(manifest)) {
      const note = path.join(folder, 'skipped.txt');
      return { skip: fs.existsSync(note) ? fs.readFileSync(note, 'utf8').trim() : `${manifest} is missing` };
    }
    const set = JSON.parse(fs.readFileSync(manifest, 'utf8'));
    for (const value of Object.values(set)) {
      if (value && value.file) value.file = path.join(folder, path.basename(value.file));
    }
    return { set };
  }
  const why = missing();
  if (why) return { skip: why };
  return { set: build(dir) };
}

// The installers write the one registry every test process shares: under
// Windows they run in the registry turn that test/support/machine keeps.
function takeRegistryTurn() {
  if (process.platform === 'win32') require('../machine/windows/registry').writer.takeTurn();
}

module.exports = { missing, build, load, newTag, takeRegistryTurn, LOCATIONS, UNINSTALL };
