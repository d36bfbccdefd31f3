'use strict';
// A fixture file that the stand-in reads inside a native call, held open
// until the test answers: the file becomes a named pipe, so the read waits,
// and the call with it, until answer(text) writes the text. So a test can
// hold an elevation prompt or a slow shell for as long as it needs. What is
// still held when the process exits is answered with nothing, so that no
// thread stays blocked.
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { underRoot } = require('./root');

function holdFile(relative) {
  const file = underRoot(relative);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.rmSync(file, { force: true });
  const made = spawnSync('mkfifo', [file], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`mkfifo ${file} failed: ${made.stderr || made.error}`);
  let open = true;
  // Opening for writing without blocking succeeds only once a reader waits.
  const writer = () => {
    try {
      return fs.openSync(file, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
    } catch (error) {
      if (error.code === 'ENXIO') return null;
      throw error;
    }
  };
  const release = () => {
    if (!open) return;
    open = false;
    const fd = writer();
    if (fd !== null) fs.closeSync(fd);
    fs.rmSync(file, { force: true });
  };
  process.on('exit', release);
  return {
    // Waits for the reader (at most timeoutMs), then gives it text; afterwards
    // the file is an ordinary one holding text (removed when text is null).
    async answer(text, { timeoutMs = 20000 } = {}) {
      if (!open) throw new Error(`${relative} was answered already`);
      const until = Date.now() + timeoutMs;
      let fd;
      while ((fd = writer()) === null) {
        if (Date.now() > until) throw new Error(`nothing read ${relative} within ${timeoutMs} ms`);
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      open = false;
      process.off('exit', release);
      try {
        if (text) fs.writeSync(fd, text);
      } finally {
        fs.closeSync(fd);
      }
      fs.rmSync(file, { force: true });
      if (text !== null) fs.writeFileSync(file, text);
    },
    release,
  };
}

module.exports = { holdFile };
