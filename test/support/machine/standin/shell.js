'use strict';
// The shell's Apps folder and the elevation prompt of the stand-in machine.
const path = require('node:path');
const { writeOrRemove } = require('./root');
const { holdFile } = require('./held');

const APPS_FOLDER = path.join('shell', 'appsfolder');
const ELEVATION = path.join('system', 'elevation');

// One field of shell/appsfolder: null makes the shell fail to give that name.
function appsFolderField(name) {
  if (name === null) return '!fail';
  if (/[\t\r\n]/.test(name)) throw new Error(`an Apps-folder name cannot hold a tab or line break: ${JSON.stringify(name)}`);
  return name.startsWith('!') ? `!${name}` : name;
}

const appsFolderText = (entries) =>
  entries.map(([name, parsing]) => `${appsFolderField(name)}\t${appsFolderField(parsing)}\n`).join('');

// The Apps folder's entries in enumeration order, each [displayName,
// parsingName]. fail: 'open', 'enumerate' or 'next' makes that step of
// reading the folder fail.
function setAppsFolder(entries, { fail = null } = {}) {
  writeOrRemove(APPS_FOLDER, appsFolderText(entries));
  writeOrRemove(path.join('shell', 'appsfolder.fail'), fail);
}

// An Apps folder whose reading waits until answered.
function holdAppsFolder() {
  const held = holdFile(APPS_FOLDER);
  return { answer: (entries, options) => held.answer(appsFolderText(entries), options), release: held.release };
}

// Whether the user declines the elevation prompt.
function declineElevation(decline = true) {
  writeOrRemove(ELEVATION, decline ? 'decline\n' : null);
}

// An elevation prompt that stays open until answered: prompt.answer('')
// grants it, prompt.answer('decline\n') declines it.
function holdElevationPrompt() {
  return holdFile(ELEVATION);
}

module.exports = { setAppsFolder, holdAppsFolder, declineElevation, holdElevationPrompt };
