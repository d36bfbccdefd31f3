'use strict';
// Loaded before the package in a client process of a test: wraps
// worker_threads.Worker so that the test sees every worker made in it (made,
// alive, most alive at once, by name), the messages posted to them, and can
// have the next ones fail to be made as they do at a thread limit.
const worker_threads = require('node:worker_threads');

const Real = worker_threads.Worker;
const probe = {
  workers: [],
  posted: [],
  failNext: 0,
  alive(pool) {
    return this.workers.filter((w) => w.pool === pool && !w.ended).length;
  },
  most: {},
};

worker_threads.Worker = class extends Real {
  constructor(file, options = {}) {
    const pool = String(options.name || '').replace(/^hello-addon /, '');
    if (probe.failNext > 0) {
      probe.failNext -= 1;
      const error = new Error('Worker initialization failure: EAGAIN (resource temporarily unavailable)');
      error.code = 'ERR_WORKER_INIT_FAILED';
      throw error;
    }
    super(file, options);
    this.probedPool = pool;
    const entry = { pool, worker: this, ended: false };
    probe.workers.push(entry);
    probe.most[pool] = Math.max(probe.most[pool] || 0, probe.alive(pool));
    this.once('exit', () => { entry.ended = true; });
  }

  postMessage(message, ...rest) {
    probe.posted.push(message && message.call ? [this.probedPool, message.call, ...message.args] : message);
    return super.postMessage(message, ...rest);
  }
};

module.exports = probe;
