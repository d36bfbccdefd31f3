'use strict';
// Starting applications and reading the shell's Apps folder. The stand-in
// records every process start and every COM initialisation, so the host run
// checks what reaches the operating system; under Wine the real calls answer.
// hello-test: registry of its own: it writes keys (docs/wine.md).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const machine = require('./support/machine');
const { isWindows, load, logCollector, programsDir } = require('./support/addon');

machine.create();
const addon = load();
const log = logCollector();
addon.initLogger(log.callback);

const standinOnly = isWindows
  ? 'Apps-folder entries, explorer.exe and the recorded calls are fixture facts of the stand-in; ' +
    'Wine cannot enumerate shell:appsFolder'
  : false;

// What a call added to the stand-in's records.
function recorded(run) {
  const launches = machine.launches().length;
  const com = machine.comCalls().length;
  const result = run();
  return { result, launches: machine.launches().slice(launches), com: machine.comCalls().slice(com) };
}

// One reading of the Apps folder, COM used in balance: the call initialised
// COM once and, when it uninitialised it, no object or string was left.
function assertComBalanced(com, what) {
  assert.deepEqual(com.map((c) => c.call), ['CoInitialize', 'CoUninitialize'], what);
  assert.equal(com[0].result, 0, what);
  assert.deepEqual([com[1].depth, com[1].objects, com[1].memory, com[1].badFrees], [0, 0, 0, 0], what);
}

test('startApp without a string argument is null and does nothing', () => {
  for (const args of [[], [42], [null], [undefined], [{}], [new String('Editor')], [['Editor']]]) {
    log.clear();
    const { result, launches, com } = isWindows ? { result: addon.startApp(...args) } : recorded(() => addon.startApp(...args));
    assert.equal(result, null, String(args));
    assert.deepEqual(log.records, [], String(args));
    if (!isWindows) assert.deepEqual([launches, com], [[], []], String(args));
  }
});

test('getAppsFolderInfo gives one {DisplayName, ParsingName} per entry and counts them', () => {
  const entries = [
    ['Zqx Editor', 'Zqx.Editor_1!App'],
    ['Zqx Editor', 'Zqx.Editor_2!App'],
    ['', 'Zqx.NoName!App'],
    [null, 'Zqx.NameFails!App'],
    ['Zqx Phötö Ëditor', ''],
    ['!Zqx Bang', '{7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E}\\Zqx\\bang.exe'],
  ];
  if (!isWindows) machine.setAppsFolder(entries);
  log.clear();
  const list = addon.getAppsFolderInfo();
  assert.ok(Array.isArray(list));
  for (const item of list) {
    assert.deepEqual(Object.keys(item), ['DisplayName', 'ParsingName']);
    assert.equal(typeof item.DisplayName, 'string');
    assert.equal(typeof item.ParsingName, 'string');
  }
  const counts = log.records.filter((r) => r.text.includes('total app number found: '));
  assert.equal(counts.length, 1);
  assert.equal(counts[0].file, 'RegistrySyncWorker');
  assert.match(counts[0].text, new RegExp(`^main GetAppsFolderInfo:\\d+ total app number found: ${list.length}$`));
  assert.equal(log.find('enter GetAppsFolderInfo').length, 1);
  // An Apps folder that cannot be read (Wine's cannot be enumerated) is
  // empty, after its one failure record.
  const failures = log.records.filter((r) => r.level === 5);
  if (failures.length > 0) {
    assert.equal(failures.length, 1);
    assert.match(failures[0].text, /^main GetAppsFolderInfo:\d+ (SHCreateItemFromParsingName|BindToHandler) failed$/);
    assert.deepEqual(list, []);
  }
  if (!isWindows) {
    assert.deepEqual(list.map((e) => [e.DisplayName, e.ParsingName]),
      entries.map(([name, parsing]) => [name ?? '', parsing]));
    assert.deepEqual(failures, []);
  }
});

test('an Apps folder that fails to open or to enumerate is empty, after one record; COM stays balanced', { skip: standinOnly }, () => {
  const two = [['Zqx One', 'Zqx.One!App'], ['Zqx Two', 'Zqx.Two!App']];
  const cases = [
    { fail: null, list: two, record: null },
    { fail: 'open', list: [], record: 'SHCreateItemFromParsingName failed' },
    { fail: 'enumerate', list: [], record: 'BindToHandler failed' },
    // An error in place of the end stops the walk without a record.
    { fail: 'next', list: two, record: null },
  ];
  for (const { fail, list, record } of cases) {
    machine.setAppsFolder(two, { fail });
    log.clear();
    const { result, com } = recorded(() => addon.getAppsFolderInfo());
    assert.deepEqual(result.map((e) => [e.DisplayName, e.ParsingName]), list, fail);
    const errors = log.records.filter((r) => r.level === 5);
    assert.deepEqual(errors.map((r) => [r.file, r.text.replace(/:\d+ /, ': ')]),
      record ? [['commonFunc', `main GetAppsFolderInfo: ${record}`]] : [], fail);
    assertComBalanced(com, fail);
  }
});

test('startApp starts the exact Apps-folder name first, else a whole-word name inside it, the longest', { skip: standinOnly }, () => {
  const cases = [
    // A later exact entry wins over an earlier one that occurs inside the name.
    { entries: [['Editor', 'p.Editor'], ['Photo Editor Pro', 'p.PhotoPro']], name: 'Photo Editor Pro', starts: 'p.PhotoPro' },
    // Among names inside it the longest wins, the first of equals.
    { entries: [['Pro', 'p.Pro'], ['Editor', 'p.Editor']], name: 'Photo Editor Pro', starts: 'p.Editor' },
    { entries: [['Other', 'p.Other'], ['Editor', 'p.Editor']], name: 'Photo Editor Pro', starts: 'p.Editor' },
    { entries: [['Photo', 'p.Photo'], ['Tools', 'p.Tools']], name: 'Photo Tools', starts: 'p.Photo' },
    // Whole words only: a letter or digit (or any non-ASCII byte) beside it
    // makes it part of a longer word.
    { entries: [['o', 'p.o']], name: 'Photo Editor Pro', starts: null },
    { entries: [['Edit', 'p.Edit'], ['ditor Pro', 'p.ditor']], name: 'Photo Editor Pro', starts: null },
    { entries: [['Tool', 'p.Tool']], name: 'Zqx-Tool (x64)', starts: 'p.Tool' },
    { entries: [['Tool', 'p.Tool']], name: 'Zqx ÜberTool', starts: null },
    { entries: [['Tool2', 'p.Tool2']], name: 'Zqx Tool2', starts: 'p.Tool2' },
    { entries: [['(x64)', 'p.x64']], name: 'Zqx Tool (x64)', starts: 'p.x64' },
    // Case counts; an empty or unreadable display name never matches.
    { entries: [['editor', 'p.lower']], name: 'Editor', starts: null },
    { entries: [['', 'p.empty'], [null, 'p.fails'], ['Tool', 'p.Tool']], name: 'Zqx Tool', starts: 'p.Tool' },
    { entries: [['', 'p.empty']], name: 'Zqx Anything', starts: null },
    // The name must lie inside the given one, not the other way round.
    { entries: [['Photo Editor Pro', 'p.PhotoPro']], name: 'Editor', starts: null },
  ];
  for (const { entries, name, starts } of cases) {
    machine.setAppsFolder(entries);
    log.clear();
    const { result, launches, com } = recorded(() => addon.startApp(name));
    const what = `${name} in ${JSON.stringify(entries)}`;
    assert.equal(result, starts !== null, what);
    assert.deepEqual(launches.map((l) => l.commandLine), starts ? [`explorer.exe shell:AppsFolder\\${starts}`] : [], what);
    assertComBalanced(com, what);
    // Nothing found anywhere is false without a record of startApp's own.
    assert.deepEqual(log.find('start app fail'), [], what);
  }
});

test('an Apps-folder start is one CreateProcessW of the explorer command line, as LaunchApp prepares it', { skip: standinOnly }, () => {
  machine.setAppsFolder([['Zqx Phötö', 'Zqx.Phötö_8w!App "quoted" \\\\x']]);
  log.clear();
  const { result, launches } = recorded(() => addon.startApp('Zqx Phötö'));
  assert.equal(result, true);
  const commandLine = 'explorer.exe shell:AppsFolder\\Zqx.Phötö_8w!App "quoted" \\\\x';
  assert.deepEqual(launches, [{
    api: 'CreateProcessW', applicationName: 'C:\\Windows\\explorer.exe', commandLine, inheritHandles: false,
    creationFlags: 0x10, currentDirectory: null, startupCb: 104, startupFlags: 1, showWindow: 1,
    // Split as the program's runtime splits it: quotes group, backslashes
    // stay unless they stand before a quote.
    program: 'C:\\Windows\\explorer.exe', args: ['shell:AppsFolder\\Zqx.Phötö_8w!App', 'quoted', '\\\\x'], pid: 0, error: 0,
  }]);
  const entry = log.find('enter LaunchApp:');
  assert.equal(entry.length, 1);
  assert.equal(entry[0].file, 'commonFunc');
  assert.match(entry[0].text, /^main LaunchApp:\d+ enter LaunchApp:commandLine=(.*)$/);
  assert.equal(entry[0].text.split('commandLine=')[1], commandLine);
  assert.deepEqual(log.records.filter((r) => r.level === 5), []);
});

test('an Apps-folder start runs the Windows directory\'s explorer.exe, never one a search finds first', { skip: standinOnly }, () => {
  machine.setAppsFolder([['Zqx Shell', 'Zqx.Shell!App']]);
  // A program named explorer.exe in the current folder, which a search of
  // the bare name looks at before the system's folders.
  const planted = machine.addProgram('Planted\\explorer.exe');
  const cwd = process.cwd();
  process.chdir(machine.hostPath('C:\\ZqxLaunch\\Planted'));
  const long = `D:\\${Array(24).fill('Zqx Windows Folder').join('\\')}`;
  const cases = [
    { directory: null, program: 'C:\\Windows\\explorer.exe', result: true },
    { directory: 'D:\\WinNT', program: 'D:\\WinNT\\explorer.exe', result: true },
    // Longer than MAX_PATH: the buffer grows to take it.
    { directory: long, program: `${long}\\explorer.exe`, result: true },
    // Without the Windows directory nothing is started.
    { directory: '', program: null, result: false },
  ];
  try {
    for (const { directory, program, result } of cases) {
      machine.setWindowsDirectory(directory);
      log.clear();
      const { result: started, launches } = recorded(() => addon.startApp('Zqx Shell'));
      assert.equal(started, result, directory);
      assert.deepEqual(launches.map((l) => [l.applicationName, l.commandLine, l.pid, l.error]),
        program ? [[program, 'explorer.exe shell:AppsFolder\\Zqx.Shell!App', 0, 0]] : [], directory);
      const errors = log.records.filter((r) => r.level === 5).map((r) => r.text.replace(/:\d+ /, ': '));
      assert.deepEqual(errors, program ? [] : ['main LaunchApp: GetSystemWindowsDirectory error:2'], directory);
    }
    assert.deepEqual(machine.programRuns(planted), []);
  } finally {
    process.chdir(cwd);
    machine.setWindowsDirectory(null);
  }
});

test('under Windows an explorer.exe beside the caller and in its current folder is not the one started', {
  skip: isWindows ? false : 'the stand-in\'s search is the test above; this one needs Windows\' own',
}, async () => {
  // startApp cannot reach an Apps-folder start here (Wine's Apps folder
  // cannot be enumerated): a probe makes it as the module does, and a copy
  // of the probe named explorer.exe beside it notes when it is run instead.
  const probe = path.join(programsDir, 'launch_probe.exe');
  assert.ok(fs.existsSync(probe), `${probe} is not built`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-explorer-'));
  try {
    fs.copyFileSync(probe, path.join(dir, 'launch_probe.exe'));
    fs.copyFileSync(probe, path.join(dir, 'explorer.exe'));
    const run = spawnSync(path.join(dir, 'launch_probe.exe'), ['Zqx.Probe!App'], { cwd: dir, encoding: 'utf8', windowsHide: true });
    assert.equal(run.status, 0, run.stderr);
    const lines = run.stdout.trim().split(/\r?\n/);
    assert.match(lines[0], /^commonFunc 3 main LaunchApp:\d+ enter LaunchApp:commandLine=explorer\.exe shell:AppsFolder\\Zqx\.Probe!App$/);
    assert.equal(lines.at(-1), 'result 1');
    // A planted copy runs within a second or two of the start.
    const marker = path.join(dir, 'planted-ran.txt');
    for (let i = 0; i < 30 && !fs.existsSync(marker); i++) await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(fs.existsSync(marker), false, 'the planted explorer.exe ran');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a start whose program is missing is false with the Windows error code', { skip: standinOnly }, () => {
  machine.setAppsFolder([['Zqx Editor', 'Zqx.Editor!App']]);
  machine.setExplorer(false);
  try {
    log.clear();
    const { result, launches } = recorded(() => addon.startApp('Zqx Editor'));
    assert.equal(result, false);
    assert.deepEqual(launches.map((l) => l.error), [2]);
    const errors = log.records.filter((r) => r.level === 5);
    assert.equal(errors.length, 1);
    assert.equal(errors[0].file, 'commonFunc');
    assert.match(errors[0].text, /^main LaunchApp:\d+ CreateProcess error:2$/);
  } finally {
    machine.setExplorer(true);
  }
});

// Names no real application has, new for each process: keys left in the Wine
// prefix by a run that died must not answer for this one.
const tag = `zqxLaunch${process.pid.toString(36)}x${Date.now().toString(36)}`;

// Uninstall keys of this file's own, one per application, machine-wide (what
// such an entry names starts elevated).
function registerApps(apps) {
  const keys = {};
  for (const [i, { name, icon }] of apps.entries()) {
    const values = { DisplayName: name };
    if (icon !== undefined) values.DisplayIcon = icon;
    keys[machine.uninstallKey('machine', `${tag}-${i}`)] = values;
  }
  machine.setKeys(keys);
}

// Waits for the program's run to be noted (host build); the start does not wait.
async function runsOf(program, count) {
  for (let i = 0; i < 200 && machine.programRuns(program).length < count; ++i) {
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  return machine.programRuns(program);
}

test('startApp starts the executable its "DisplayIcon" names, elevated, without parameters', async () => {
  if (!isWindows) machine.setAppsFolder([]);
  const tool = machine.addProgram('Tool\\tool.exe');
  const nested = machine.addProgram('A\\first.exe\\second.exe');
  const upper = machine.addProgram('Upper\\TOOL.EXE');
  const icon = machine.addProgram('Icon\\tool.ico');
  const cases = [
    { icon: `"${tool}",0`, starts: tool },
    { icon: tool, starts: tool },
    // The capture runs to the last ".exe".
    { icon: `${nested},0`, starts: nested },
    // A long value is matched as a short one.
    { icon: `"${tool}",0${' '.repeat(100000)}`, starts: tool },
    // Any case of ".exe": Windows file names ignore case.
    { icon: `"${upper}",0`, starts: upper },
    { icon: upper, starts: upper },
    // This file exists, but it is no program.
    { icon: icon, starts: null },
    { icon: `"${tool}"\n,0`, starts: null },
    { icon: `${tool.slice(0, -'tool.exe'.length)}missing.exe`, starts: null },
    { icon: undefined, starts: null },
    { icon: '', starts: null },
  ].map((c, i) => ({ ...c, name: `${tag} Test ${i}` }));
  registerApps(cases);
  try {
    for (const { name, icon: value, starts } of cases) {
      const what = `${name}: ${JSON.stringify(value)?.slice(0, 60)}`;
      const runsBefore = starts && !isWindows ? machine.programRuns(starts).length : 0;
      log.clear();
      const { result, launches } = isWindows ? { result: addon.startApp(name) } : recorded(() => addon.startApp(name));
      assert.equal(result, starts !== null, what);
      // Wine's Apps folder cannot be enumerated: its record comes first.
      const failures = log.records.filter((r) => r.level === 5 && !/^main GetAppsFolderInfo:/.test(r.text));
      if (starts === null) {
        // The record names what was asked for, not the path.
        assert.deepEqual(failures.map((r) => [r.file, r.text.replace(/:\d+ /, ': ')]),
          [['addon', `main StartApp: start app fail, ${name} is not exist`]], what);
        if (!isWindows) assert.deepEqual(launches, [], what);
        continue;
      }
      assert.deepEqual(failures, [], what);
      assert.equal(log.find(`enter StartProcess:appPath=${starts}, para=`).length, 1, what);
      if (isWindows) continue;
      assert.deepEqual(launches, [{
        api: 'ShellExecuteExW', cbSize: 112, mask: 0x40, verb: 'runas', file: starts, parameters: '',
        directory: null, show: 5, args: [], elevated: true, pid: launches[0].pid, error: 0,
      }], what);
      assert.deepEqual((await runsOf(starts, runsBefore + 1)).slice(runsBefore), [[]], what);
    }
  } finally {
    machine.removeAddedKeys();
  }
});

test('an application found in the registry counts as started when the user declines elevation', { skip: standinOnly }, () => {
  machine.setAppsFolder([]);
  const tool = machine.addProgram('Declined\\tool.exe');
  const name = `${tag} Declined`;
  registerApps([{ name, icon: `"${tool}",0` }]);
  machine.declineElevation();
  try {
    log.clear();
    const { result, launches } = recorded(() => addon.startApp(name));
    assert.equal(result, true);
    assert.deepEqual(launches.map((l) => [l.api, l.file, l.error]), [['ShellExecuteExW', tool, 1223]]);
    const failures = log.records.filter((r) => r.level === 5);
    assert.deepEqual(failures.map((r) => [r.file, r.text.replace(/:\d+ /, ': ')]),
      [['commonFunc', 'main StartProcess: Create process failed!']]);
  } finally {
    machine.declineElevation(false);
    machine.removeAddedKeys();
  }
});

test('the registry\'s own entry goes before an Apps-folder name that only lies inside the asked name', { skip: standinOnly }, () => {
  const program = machine.addProgram('Order\\editor.exe');
  const name = `${tag} Editor Pro`;
  registerApps([{ name, icon: `"${program}",0` }]);
  const cases = [
    // Any program of the user can add a shortcut of any name.
    { entries: [['o', 'p.o']], starts: program },
    { entries: [['Editor', 'p.Editor'], ['Pro', 'p.Pro']], starts: program },
    { entries: [[`${tag} Editor`, 'p.Prefix']], starts: program },
    // Only the exact name goes first.
    { entries: [['Pro', 'p.Pro'], [name, 'p.Exact']], starts: 'explorer.exe shell:AppsFolder\\p.Exact' },
  ];
  try {
    for (const { entries, starts } of cases) {
      machine.setAppsFolder(entries);
      const { result, launches } = recorded(() => addon.startApp(name));
      const what = JSON.stringify(entries);
      assert.equal(result, true, what);
      assert.deepEqual(launches.map((l) => (l.api === 'CreateProcessW' ? l.commandLine : l.file)), [starts], what);
    }
  } finally {
    machine.removeAddedKeys();
  }
});
