'use strict';
// Loads the module under test: the Windows build when HELLO_ADDON_PATH is set
// (the Wine run), the host build otherwise.
const path = require('node:path');

const isWindows = process.platform === 'win32';
const repo = path.join(__dirname, '..', '..');
const addonPath = process.env.HELLO_ADDON_PATH || path.join(repo, 'build', 'Release', 'addon.node');
// The test programs built beside the module (the Wine run loads the stripped
// prebuild, whose build directory, of the running architecture, holds them,
// or says where they are).
const windowsBuild = process.arch === 'x64' ? 'build-win' : `build-win-${process.arch}`;
const programsDir = isWindows ? process.env.HELLO_PROGRAMS_DIR || path.join(repo, windowsBuild, 'Release')
  : path.dirname(addonPath);

function load() {
  return require(addonPath);
}

// Collects log records as {file, level, text}; the callback handed to
// initLogger is `collector.callback`.
function logCollector() {
  const records = [];
  return {
    records,
    callback(file, level, text) {
      records.push({ file, level, text });
    },
    clear() {
      records.length = 0;
    },
    // Records whose text contains every given fragment.
    find(...fragments) {
      return records.filter((r) => fragments.every((f) => r.text.includes(f)));
    },
  };
}

module.exports = { isWindows, addonPath, programsDir, load, logCollector };
