'use strict';
// Registry paths and values as the tests write them, the same on both builds.
// Keys are full paths with the root first ("HKEY_CURRENT_USER\\SOFTWARE\\...",
// or HKCU / HKLM). A value is a string (REG_SZ) or one of reg.* below; null
// deletes it.

function utf16z(text) {
  return Buffer.from(`${text}\0`, 'utf16le');
}

// Each gives the {type, bytes} stored.
const reg = {
  sz: (text) => ({ type: 1, bytes: utf16z(text) }),
  expand: (text) => ({ type: 2, bytes: utf16z(text) }),
  multi: (strings) => ({ type: 7, bytes: Buffer.concat([...strings.map(utf16z), Buffer.alloc(2)]) }),
  dword: (number) => {
    const bytes = Buffer.alloc(4);
    bytes.writeUInt32LE(number >>> 0);
    return { type: 4, bytes };
  },
  // Exactly these bytes with this type (REG_BINARY is 3).
  raw: (type, bytes) => ({ type, bytes: Buffer.from(bytes) }),
};

const toValue = (value) => (typeof value === 'string' ? reg.sz(value) : value);

const HIVES = {
  HKCU: 'HKEY_CURRENT_USER', HKEY_CURRENT_USER: 'HKEY_CURRENT_USER',
  HKLM: 'HKEY_LOCAL_MACHINE', HKEY_LOCAL_MACHINE: 'HKEY_LOCAL_MACHINE',
};

function splitKey(keyPath) {
  const [hive, ...parts] = keyPath.split('\\').filter(Boolean);
  if (!HIVES[hive]) throw new Error(`unknown registry root in ${keyPath}`);
  return [HIVES[hive], ...parts];
}

const canonicalKey = (keyPath) => splitKey(keyPath).join('\\');

const UNINSTALL = 'SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall';
// The three places the module searches, in its order.
const uninstallLocations = {
  user: `HKEY_CURRENT_USER\\${UNINSTALL}`,
  machine: `HKEY_LOCAL_MACHINE\\${UNINSTALL}`,
  machine32: `HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall`,
};

function uninstallKey(location, subkey) {
  if (!uninstallLocations[location]) throw new Error(`unknown location ${location}`);
  return `${uninstallLocations[location]}\\${subkey}`;
}

const MACHINE_ID_KEY = 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography';
const PRODUCT_NAME_KEY = 'HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS';

module.exports = {
  reg, toValue, splitKey, canonicalKey, uninstallLocations, uninstallKey, MACHINE_ID_KEY, PRODUCT_NAME_KEY,
};
