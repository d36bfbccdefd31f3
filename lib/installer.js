'use strict';
// runInstaller and runUninstaller: their options are checked and completed
// here, on the calling thread, and a bad one rejects the promise before
// anything is queued; the work runs on the companion module's install thread,
// one call at a time in the order of the calls
// (src/interface/apps/install/).
const path = require('node:path');
const { companion } = require('./companion');

const TYPES = Object.freeze(['auto', 'msi', 'nsis', 'inno', 'burn', 'exe']);
// As setTimeout's largest delay.
const MAX_MS = 2147483647;
const ENTRY_ID = /^(HKLM|HKLM32|HKCU)\\[^\\]+$/;

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (typeof value === 'string') return `type string (${JSON.stringify(value.length > 40 ? `${value.slice(0, 40)}...` : value)})`;
  if (typeof value === 'object') return 'an object';
  return `type ${typeof value} (${String(value)})`;
}

function argTypeError(name, expected, value) {
  const error = new TypeError(`The "${name}" ${name.includes('.') ? 'option' : 'argument'} must be ${expected}. Received ${describe(value)}`);
  error.code = 'ERR_INVALID_ARG_TYPE';
  return error;
}

function argValueError(name, value, reason) {
  const error = new TypeError(`The "${name}" ${name.includes('.') ? 'option' : 'argument'} ${reason}. Received ${describe(value)}`);
  error.code = 'ERR_INVALID_ARG_VALUE';
  return error;
}

function readOptions(options) {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object' || Array.isArray(options)) throw argTypeError('options', 'an object', options);
  return options;
}

function readBoolean(options, name, fallback) {
  const value = options[name];
  if (value === undefined) return fallback;
  if (typeof value !== 'boolean') throw argTypeError(`options.${name}`, 'a boolean', value);
  return value;
}

function readMs(options, name, fallback) {
  const value = options[name];
  if (value === undefined) return fallback;
  if (typeof value !== 'number') throw argTypeError(`options.${name}`, 'a number of milliseconds', value);
  if (!Number.isInteger(value) || value < 0 || value > MAX_MS) {
    throw argValueError(`options.${name}`, value, `must be a whole number of milliseconds from 0 to ${MAX_MS}`);
  }
  return value;
}

function readText(value, name) {
  if (typeof value !== 'string') throw argTypeError(name, 'a string', value);
  if (value === '' || value.includes('\0')) throw argValueError(name, value, 'must be a non-empty string without NUL characters');
  return value;
}

// { name } | { productCode } | { id }: exactly one.
function readExpect(value) {
  if (value === undefined || value === null) return null;
  if (typeof value !== 'object' || Array.isArray(value)) throw argTypeError('options.expect', 'an object', value);
  const kinds = ['name', 'productCode', 'id'].filter((kind) => value[kind] !== undefined);
  if (kinds.length !== 1) {
    throw argValueError('options.expect', value, 'must name the application by exactly one of name, productCode and id');
  }
  const [kind] = kinds;
  const text = readText(value[kind], `options.expect.${kind}`);
  if (kind === 'productCode' && !/^\{[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}\}$/.test(text)) {
    throw argValueError('options.expect.productCode', text, 'must be a product code, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}');
  }
  if (kind === 'id' && !ENTRY_ID.test(text)) {
    throw argValueError('options.expect.id', text, 'must be an entry id, HKLM\\<key>, HKLM32\\<key> or HKCU\\<key>');
  }
  return { kind, text };
}

function readArgs(value) {
  if (value === undefined || value === null) return null;
  if (!Array.isArray(value)) throw argTypeError('options.args', 'an array of strings', value);
  value.forEach((arg, i) => {
    if (typeof arg !== 'string') throw argTypeError(`options.args[${i}]`, 'a string', arg);
    if (arg.includes('\0')) throw argValueError(`options.args[${i}]`, arg, 'must not hold a NUL character');
  });
  return [...value];
}

function installRequest(file, options) {
  readText(file, 'file');
  const given = readOptions(options);
  const type = given.type === undefined ? 'auto' : given.type;
  if (typeof type !== 'string') throw argTypeError('options.type', 'a string', type);
  if (!TYPES.includes(type)) throw argValueError('options.type', type, `must be one of ${TYPES.join(', ')}`);
  const log = given.log === undefined || given.log === null ? null : readText(given.log, 'options.log');
  return {
    // A relative path is the caller's, not the installer's working folder's.
    file: process.platform === 'win32' ? path.resolve(file) : file,
    options: {
      type,
      silent: readBoolean(given, 'silent', true),
      args: readArgs(given.args),
      expect: readExpect(given.expect),
      elevate: readBoolean(given, 'elevate', true),
      log: log !== null && process.platform === 'win32' ? path.resolve(log) : log,
      registration: readMs(given, 'registration', 60000),
      timeout: readMs(given, 'timeout', 30 * 60 * 1000),
    },
  };
}

// An entry id, an entry (its id) or a display name.
function readApp(app) {
  if (app !== null && typeof app === 'object' && !Array.isArray(app)) {
    if (typeof app.id !== 'string' || !ENTRY_ID.test(app.id)) {
      throw argValueError('app', app, 'must be an entry with its id, an entry id or a display name');
    }
    return { kind: 'id', text: app.id };
  }
  readText(app, 'app');
  return ENTRY_ID.test(app) ? { kind: 'id', text: app } : { kind: 'name', text: app };
}

function uninstallRequest(app, options) {
  const given = readOptions(options);
  return {
    app: readApp(app),
    options: {
      silent: readBoolean(given, 'silent', true),
      elevate: readBoolean(given, 'elevate', true),
      removal: readMs(given, 'removal', 120000),
      timeout: readMs(given, 'timeout', 30 * 60 * 1000),
    },
  };
}

function settle(resolve, reject) {
  return (error, outcome) => (error ? reject(error) : resolve(outcome));
}

function runInstaller(file, options) {
  return new Promise((resolve, reject) => {
    const request = installRequest(file, options);
    companion().runInstaller(request.file, request.options, settle(resolve, reject));
  });
}

function runUninstaller(app, options) {
  return new Promise((resolve, reject) => {
    const request = uninstallRequest(app, options);
    companion().runUninstaller(request.app, request.options, settle(resolve, reject));
  });
}

module.exports = { runInstaller, runUninstaller };
