'use strict';
// Worker threads that make the module's synchronous calls off the calling
// thread. Each worker loads the same addon.node the package loaded and takes
// one call at a time; the result comes back as a message (plain strings,
// numbers, arrays and objects, cheap to copy). A worker is made on first need
// and kept for the next call. While it has a call it is ref'd, so a pending
// promise keeps the process alive as pending I/O would; idle, it is unref'd
// and holds nothing open. The workers belong to the environment that made
// them: when that environment is torn down they go with it, and the promises
// of their calls are never settled.
const { startWorker } = require('./worker');

class Pool {
  // At most `size` workers work at once (Infinity: one per call); of those
  // left idle, `keepIdle` stay for the next call and the others end.
  constructor(name, { size, keepIdle, workerData }) {
    this.name = name;
    this.size = size;
    this.keepIdle = keepIdle;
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
        if (this.slots.size >= this.size) return;
        slot = this.spawn();
      }
      this.give(slot, this.queue.shift());
    }
    this.trim();
  }

  spawn() {
    const worker = startWorker({
      workerData: this.workerData(),
      // The caller's own flags (an inspector, loaders) are not for us.
      execArgv: [],
      name: `hello-addon ${this.name}`,
    });
    const slot = { worker, job: null };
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
    const job = slot.job;
    slot.job = null;
    if (job !== null) job.reject(error);
    this.dispatch();
  }

  // Idle workers beyond keepIdle end; those kept are unref'd already.
  trim() {
    let idle = 0;
    for (const slot of [...this.slots]) {
      if (slot.job !== null) continue;
      if (++idle <= this.keepIdle) continue;
      this.slots.delete(slot);
      slot.worker.terminate();
    }
  }
}

module.exports = { Pool };
