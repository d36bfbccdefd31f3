'use strict';
// The stand-in's names for registry keys and values on disk (docs/standin.md,
// "On disk"): '%' and '/' as %XX, and a key name's leading '=' or '.'; any %XX
// reads back as that byte. The stand-in's C++ (src/platform/standin/
// registry.cpp) keeps its own copy of these rules; this is the JavaScript one.

function encodeName(name, isKey) {
  return [...name].map((c, i) => (c === '%' || c === '/' || (isKey && i === 0 && (c === '=' || c === '.'))
    ? `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}` : c)).join('');
}

const decodeName = (entry) => entry.replace(/%([0-9A-Fa-f]{2})/g, (m, hex) => String.fromCharCode(parseInt(hex, 16)));

// Names compare with ASCII and Latin-1 letters folded to upper case.
const fold = (text) => text.replace(/[a-z\u00e0-\u00fe]/g,
  (c) => (c === '\u00f7' ? c : String.fromCharCode(c.charCodeAt(0) - 0x20)));

// A value's file: '=' and its encoded name.
const valueFileName = (name) => `=${encodeName(name, false)}`;

module.exports = { encodeName, decodeName, fold, valueFileName };
