'use strict';
// Loads the module under test: the Windows build when HELLO_ADDON_PATH is set
// (the Wine run), the host build otherwise.
const path = require('node:path');

const isWindows = process.platform === 'win32';
const addonPath = process.env.HELLO_ADDON_PATH ||
  path.join(__dirname, '..', '..', 'build', 'Release', 'addon.node');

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

module.exports = { isWindows, addonPath, load, logCollector };
