'use strict';
// A lock between processes whose holder, however it ends, never blocks the
// next one. Under Windows it is the system's own: a file opened with no
// sharing, which the system closes when the holder ends. Elsewhere it is a
// directory naming its holder by pid and start time, so that a pid used again
// by another process does not keep it alive.
const fs = require('node:fs');
const path = require('node:path');

// libuv's UV_FS_O_EXLOCK (Windows: share mode 0); node does not export it.
const EXLOCK = 0x10000000;
const POLL_MS = 50;

const pause = new Int32Array(new SharedArrayBuffer(4));
// Node has no blocking file lock and setKeys is synchronous: the waiter
// sleeps between tries.
const sleep = (ms) => Atomics.wait(pause, 0, 0, ms);

// The system's own: a second open fails with EBUSY while the holder's is open.
const exclusiveFile = {
  tryTake(file) {
    try {
      return fs.openSync(file, fs.constants.O_RDWR | fs.constants.O_CREAT | EXLOCK);
    } catch (error) {
      if (error.code === 'EBUSY' || error.code === 'EPERM') return null;
      throw error;
    }
  },
  release(fd) {
    fs.closeSync(fd);
  },
};

// The start time of a process in clock ticks after boot, or null when it is
// gone (/proc/<pid>/stat, field 22; the name in field 2 may hold spaces).
function startTime(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19];
  } catch {
    return null;
  }
}

const ownerOf = (dir) => {
  try {
    const [pid, start] = fs.readFileSync(path.join(dir, 'owner'), 'utf8').split(' ');
    return { pid: Number(pid), start };
  } catch {
    return null;
  }
};

const ownerAlive = (owner) => owner !== null && startTime(owner.pid) === owner.start;

let tokens = 0;
const ownerDirectory = {
  // The lock directory appears with its owner file in it: it is made under
  // another name and renamed into place.
  tryTake(dir) {
    const draft = `${dir}.${process.pid}-${tokens++}`;
    fs.mkdirSync(draft);
    fs.writeFileSync(path.join(draft, 'owner'), `${process.pid} ${startTime(process.pid)}`);
    try {
      fs.renameSync(draft, dir);
      return dir;
    } catch (error) {
      fs.rmSync(draft, { recursive: true, force: true });
      if (!['EEXIST', 'ENOTEMPTY', 'EISDIR'].includes(error.code)) throw error;
    }
    // A lock whose holder is gone is moved aside and looked at again, so that
    // only the dead one is removed, never one taken meanwhile.
    if (ownerAlive(ownerOf(dir))) return null;
    const aside = `${dir}.gone-${process.pid}-${tokens++}`;
    try {
      fs.renameSync(dir, aside);
    } catch {
      return null;
    }
    if (ownerAlive(ownerOf(aside))) {
      try { fs.renameSync(aside, dir); } catch {}
      return null;
    }
    fs.rmSync(aside, { recursive: true, force: true });
    return this.tryTake(dir);
  },
  release(dir) {
    fs.rmSync(dir, { recursive: true, force: true });
  },
};

const kind = process.platform === 'win32' ? exclusiveFile : ownerDirectory;

// Waits (at most timeoutMs) until this process holds the lock at file; gives
// {release()}. What is never released is released when the process ends.
// A note beside it says who holds it, for the error of a waiter that gives up.
function take(file, { timeoutMs = 600000 } = {}) {
  const note = `${file}.holder`;
  const until = Date.now() + timeoutMs;
  let held;
  while ((held = kind.tryTake(file)) === null) {
    if (Date.now() > until) {
      let holder = 'unknown';
      try { holder = fs.readFileSync(note, 'utf8'); } catch {}
      throw new Error(`${file} is still held after ${timeoutMs} ms (holder: ${holder})`);
    }
    sleep(POLL_MS);
  }
  try { fs.writeFileSync(note, `pid ${process.pid}: ${process.argv.slice(1).join(' ')}`); } catch {}
  let released = false;
  return {
    release() {
      if (released) return;
      released = true;
      kind.release(held);
    },
  };
}

module.exports = { take };
