'use strict';
// Worker threads that make the module's synchronous calls off the calling
// thread. Each worker loads the same addon.node the package loaded and takes
// one call at a time; the result comes back as a message (plain strings,
// numbers, arrays and objects, cheap to copy). A pool has at most `size`
// workers; calls beyond them wait in order for the first one free. A worker is
// made on first need and kept while there is work; idle, `keepIdle` of them
// stay for `idleMs` (Infinity: for good) and the others end at once. While it
// has a call a worker is ref'd, so a pending promise keeps the process alive
// as pending I/O would; idle, it is unref'd and holds nothing open. The
// workers belong to the environment that made them: when that environment is
// torn down they go with it, and the promises of their calls are never
// settled.
const { startWorker } = require('./worker');

// The one place a worker is made.
function createWorker(name, workerData) {
  return startWorker({
    workerData,
    // The caller's own flags (an inspector, loaders) are not for us.
    execArgv: [],
    name: `hello-addon ${name}`,
  });
}

class Pool {
  constructor(name, { size, keepIdle, idleMs = Infinity, workerData }) {
    this.name = name;
    this.size = size;
    this.keepIdle = keepIdle;
    this.idleMs = idleMs;
    this.workerData = workerData;
    this.slots = new Set();
    this.queue = [];
    this.nextId = 1;
  }

  run(call, args) {
    return new Promise((resolve, reject) => {
      this.queue.push({ id: this.nextId++, call, args, resolve, reject });
      this.dispatch();
    });
  }

  dispatch() {
    while (this.queue.length > 0) {
      let slot = null;
      for (const candidate of this.slots) {
        if (candidate.job === null) {
          slot = candidate;
          break;
        }
      }
      if (slot === null) {
        if (this.slots.size >= this.size) break;
        try {
          slot = this.spawn();
        } catch (error) {
          // No thread could be made (a thread or memory limit). While other
          // workers of the pool live, the calls wait for them; with none
          // left, the first call is refused and the next tries again.
          if (this.slots.size > 0) break;
          this.queue.shift().reject(error);
          continue;
        }
      }
      this.give(slot, this.queue.shift());
    }
    this.trim();
  }

  spawn() {
    const worker = createWorker(this.name, this.workerData());
    const slot = { worker, job: null, timer: null };
    worker.unref();
    worker.on('message', (reply) => this.settle(slot, reply));
    // A worker that fails (its module cannot be loaded) or ends takes its
    // call with it; the next call gets a new worker.
    worker.on('error', (error) => this.lose(slot, error));
    worker.on('exit', (code) => this.lose(slot, new Error(`hello-addon worker ended (exit code ${code})`)));
    this.slots.add(slot);
    return slot;
  }

  give(slot, job) {
    clearTimeout(slot.timer);
    slot.timer = null;
    slot.job = job;
    slot.worker.ref();
    slot.worker.postMessage({ id: job.id, call: job.call, args: job.args });
  }

  settle(slot, reply) {
    const job = slot.job;
    if (job === null || reply.id !== job.id) return;
    slot.job = null;
    slot.worker.unref();
    if (reply.ok) job.resolve(reply.value);
    else job.reject(reply.error);
    this.dispatch();
  }

  lose(slot, error) {
    if (!this.slots.delete(slot)) return;
    clearTimeout(slot.timer);
    const job = slot.job;
    slot.job = null;
    if (job !== null) job.reject(error);
    this.dispatch();
  }

  // Idle workers beyond keepIdle end now, the others once idle for idleMs.
  trim() {
    let idle = 0;
    for (const slot of [...this.slots]) {
      if (slot.job !== null) continue;
      if (++idle > this.keepIdle) this.end(slot);
      else if (slot.timer === null && this.idleMs !== Infinity) {
        slot.timer = setTimeout(() => this.end(slot), this.idleMs).unref();
      }
    }
  }

  end(slot) {
    clearTimeout(slot.timer);
    this.slots.delete(slot);
    slot.worker.terminate();
  }
}

module.exports = { Pool };
