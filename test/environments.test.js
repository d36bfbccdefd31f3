'use strict';
// Several Node.js environments in one process (worker threads): requests and
// their outcomes belong to the environment that made them; the log goes to the
// environment that called initLogger last; an environment's teardown ends
// within one short bound and leaves the others working. Each case runs in a
// process of its own: a fault here ends the process that shows it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');
const machine = require('./support/machine');
const { addonPath, isWindows } = require('./support/addon');

machine.create();
test.after(() => machine.removeAddedKeys());

// A script in a fresh host with the module loaded as `addon`, the request
// helpers, `inWorker(body)` (a worker thread with the same globals plus
// `parentPort`) and `report(value)`, whose JSON the test reads back.
const prelude = `
  const { Worker } = require('node:worker_threads');
  const addon = require(${JSON.stringify(addonPath)});
  const { install, uninstall, delay } = require(${JSON.stringify(require.resolve('./support/requests'))});
  const report = (value) => console.log('REPORT ' + JSON.stringify(value));
`;

function runHost(body, { timeout = 90000, nodeArgs = [] } = {}) {
  const script = `${prelude}
    function inWorker(workerBody, workerData = null) {
      const worker = new Worker(${JSON.stringify(prelude)} +
        "const { parentPort, workerData: data } = require('node:worker_threads');\\n" + workerBody,
        { eval: true, workerData });
      const messages = [];
      worker.on('message', (m) => messages.push(m));
      worker.on('error', (e) => messages.push({ error: String(e) }));
      const exited = new Promise((resolve) => worker.once('exit', resolve));
      const message = (pred = () => true) => new Promise((resolve) => {
        const seen = messages.find(pred);
        if (seen) return resolve(seen);
        const on = (m) => { if (pred(m)) { worker.off('message', on); resolve(m); } };
        worker.on('message', on);
      });
      return { worker, messages, exited, message };
    }
    ${body}`;
  const started = Date.now();
  const child = spawnSync(process.execPath, [...nodeArgs, '-e', script],
    { encoding: 'utf8', timeout, env: process.env });
  const reports = child.stdout.split('\n').filter((l) => l.startsWith('REPORT ')).map((l) => JSON.parse(l.slice(7)));
  return { ...child, took: Date.now() - started, report: reports.pop() };
}

function assertClean(child) {
  assert.equal(child.error, undefined, `the host did not end by itself (${child.took} ms)\n${child.stderr}`);
  assert.equal(child.signal, null, child.stderr);
  assert.equal(child.status, 0, child.stderr);
}

// An installer that waits for a file of its own, for the teardown cases; the
// host releases it before it exits, and waits for it to see that (a Windows
// program that still runs keeps its folder from being removed).
function heldSetup(tag, count = 1) {
  const release = `${machine.programsFolder()}\\hello-edges-release-${tag}`;
  // Installs of one installer run one at a time: each held install has one of its own.
  const setups = Array.from({ length: count },
    (_, i) => machine.addRegistryProgram(`hello-edges-setup-held-${tag}${i ? `-${i}` : ''}`, [{ waitFor: release }]));
  test.after(() => fs.writeFileSync(machine.hostPath(release), ''));
  return { setup: setups[0], setups, release: machine.hostPath(release) };
}

// How many requests of one kind run at once; the rest wait in order.
const MAX_RUNNING = 8;

const cases = [
  {
    name: 'a refused first initLogger throws and later records have no destination',
    body: `
      let threw = 0;
      for (const bad of [42, {}, undefined, null, 'f']) {
        try { addon.initLogger(bad); } catch (e) { threw++; }
      }
      addon.getDiskCapacity('C:');
      addon.getAllAppList();
      const seen = [];
      addon.initLogger((f, l, t) => seen.push(t));
      addon.getDiskCapacity('C:');
      report({ threw, seen: seen.map((t) => t.split(':')[0]) });
    `,
    expect: { threw: 5, seen: ['main GetDiskCapacity'] },
  },
  {
    name: "a worker's refused initLogger keeps the destination and its thread where they were",
    body: `
      const seen = [];
      addon.initLogger((f, l, t) => seen.push(t.split(':')[0]));
      const w = inWorker(\`
        let threw = false;
        try { addon.initLogger(42); } catch (e) { threw = true; }
        addon.getDiskCapacity('W:');
        parentPort.postMessage(threw);
      \`);
      w.exited.then(async () => {
        for (let i = 0; i < 100 && seen.length < 2; i++) await delay(20);
        addon.getDiskCapacity('C:');
        report({ threw: w.messages[0], seen });
      });
    `,
    expect: { threw: true, seen: ['thread GetDiskCapacity', 'thread GetDiskCapacity', 'main GetDiskCapacity'] },
  },
  {
    name: 'two workers and the main thread each calling initLogger and logging at once',
    body: `
      const body = \`
        let mine = 0;
        for (let i = 0; i < 400; i++) {
          addon.initLogger((f, l, t) => { mine++; });
          addon.getDiskCapacity('C:');
          addon.getAppVersion('Hello Edges Nothing', '');
        }
        parentPort.postMessage('done');
      \`;
      const workers = [inWorker(body), inWorker(body)];
      let here = 0;
      const tick = setInterval(() => { addon.initLogger(() => { here++; }); addon.getDiskCapacity('C:'); }, 1);
      Promise.all(workers.map((w) => w.exited)).then(() => {
        clearInterval(tick);
        report(workers.map((w) => w.messages));
      });
    `,
    expect: [['done'], ['done']],
  },
  {
    name: 'initLogger called from inside a direct log callback moves the destination for the records after it',
    body: `
      const seen = [];
      let n = 0;
      const next = () => { const mine = ++n; return (f, l, t) => { seen.push(mine + ' ' + t.split(':')[0]); if (mine < 4) addon.initLogger(next()); }; };
      addon.initLogger(next());
      addon.getDiskCapacity('W:');
      addon.getDiskCapacity('C:');
      addon.getDiskCapacity('C:');
      report(seen);
    `,
    expect: ['1 main GetDiskCapacity', '2 main GetDiskCapacity', '3 main GetDiskCapacity', '4 main GetDiskCapacity'],
  },
  {
    name: 'initLogger after the worker that owned the logger has ended',
    body: `
      (async () => {
        const seen = [];
        for (let round = 0; round < 5; round++) {
          const w = inWorker(\`addon.initLogger(() => {}); addon.getDiskCapacity('C:');\`);
          await w.exited;
          addon.initLogger((f, l, t) => seen.push(round + ' ' + t.split(':')[0]));
          addon.getDiskCapacity('C:');
        }
        report(seen);
      })();
    `,
    expect: ['0 main GetDiskCapacity', '1 main GetDiskCapacity', '2 main GetDiskCapacity',
      '3 main GetDiskCapacity', '4 main GetDiskCapacity'],
  },
  ...[
    ['a result callback', `addon.runInstallAsyncWorker(busy, '', 'Hello Edges Busy', '');`],
    ['a direct log callback', `addon.initLogger(busy); addon.getDiskCapacity('C:');`],
    ['a queued log callback', `
      addon.initLogger((f, l, t) => { if (t.startsWith('thread ')) busy(); });
      install(addon, '', 'Hello Edges Busy');`],
    ['a log callback inside a result callback', `
      install(addon, '', 'Hello Edges Busy').outcome.then(() => {
        addon.initLogger(busy);
        addon.getDiskCapacity('C:');
      });`],
  ].map(([where, start]) => ({
    name: `terminating a worker while ${where} runs ends only that worker`,
    body: `
      const w = inWorker(\`
        const busy = () => { parentPort.postMessage('busy'); for (;;); };
        ${start}
      \`);
      w.message((m) => m === 'busy').then(async () => {
        await delay(50);
        await w.worker.terminate();
        const after = await install(addon, '', 'Hello Edges After').outcome;
        report(after.ErrMsg);
      });
    `,
    expect: 'Install path is empty!',
  })),
  ...[
    ['an install', `install(addon, '', 'Hello Edges Only User').outcome`],
    ['an uninstall', `uninstall(addon, 'Hello Edges Only User').outcome`],
    ['a query and initLogger', `(addon.initLogger(() => {}), Promise.resolve(addon.getAllAppList()))`],
  ].map(([what, start]) => ({
    name: `the process goes on after a worker that was the module's only user made ${what} and ended`,
    // Here the main thread never loads the module.
    bare: true,
    body: `
      const { Worker } = require('node:worker_threads');
      const worker = new Worker(\`
        const { parentPort, workerData } = require('node:worker_threads');
        const addon = require(workerData.addon);
        const { install, uninstall } = require(workerData.requests);
        ${start}.then((r) => parentPort.postMessage(r.ErrMsg || 'ok'));
      \`, { eval: true, workerData: ${JSON.stringify({ addon: addonPath, requests: require.resolve('./support/requests') })} });
      let got = null;
      worker.on('message', (m) => { got = m; });
      worker.on('exit', () => {
        let ticks = 0;
        const timer = setInterval(() => {
          if (++ticks === 5) { clearInterval(timer); console.log('REPORT ' + JSON.stringify({ got, ticks })); }
        }, 20);
      });
    `,
    expect: (r) => { assert.equal(r.ticks, 5); assert.ok(typeof r.got === 'string'); },
  })),
  ...[heldSetup('only')].map((held) => ({
    name: "terminating a worker that was the module's only user, with an install in flight, ends within one bound",
    bare: true,
    body: `
      const { Worker } = require('node:worker_threads');
      const worker = new Worker(\`
        const { parentPort, workerData } = require('node:worker_threads');
        const addon = require(workerData.addon);
        addon.runInstallAsyncWorker(() => parentPort.postMessage('delivered'), workerData.setup, 'Hello Edges Only', '');
        parentPort.postMessage('queued');
      \`, { eval: true, workerData: ${JSON.stringify({ addon: addonPath, setup: held.setup })} });
      const seen = [];
      worker.on('message', async (m) => {
        seen.push(m);
        if (m !== 'queued') return;
        await new Promise((resolve) => setTimeout(resolve, 500));
        const started = Date.now();
        await worker.terminate();
        const took = Date.now() - started;
        let ticks = 0;
        const timer = setInterval(() => {
          if (++ticks < 5) return;
          clearInterval(timer);
          console.log('REPORT ' + JSON.stringify({ bounded: took < 8000, took, seen }));
          require('node:fs').writeFileSync(${JSON.stringify(held.release)}, '');
          setTimeout(() => {}, ${isWindows ? 3000 : 300});
        }, 20);
      });
    `,
    expect: (r) => assert.deepEqual({ ...r, took: undefined }, { bounded: true, took: undefined, seen: ['queued'] }, `took ${r.took} ms`),
  })),
  ...[1, 20].map((count) => [count, heldSetup(count, count)]).map(([count, held]) => ({
    // With more than run at once, the rest are still queued at the teardown.
    name: `tearing down a worker with ${count} install(s) in flight ends within one bound; the main thread goes on`,
    body: `
      const seen = [];
      addon.initLogger((f, l, t) => seen.push(t));
      const w = inWorker(\`
        for (let i = 0; i < ${count}; i++) install(addon, data[i], 'Hello Edges Torn ' + i).outcome
          .then(() => parentPort.postMessage('delivered'));
      \`, ${JSON.stringify(held.setups)});
      (async () => {
        while (seen.filter((t) => t.includes('enter StartProcessAndWait')).length < ${Math.min(count, MAX_RUNNING)}) await delay(20);
        const started = Date.now();
        await w.worker.terminate();
        const took = Date.now() - started;
        const after = await install(addon, '', 'Hello Edges After Teardown').outcome;
        report({ bounded: took < 8000, took, after: after.ErrMsg, delivered: w.messages.length });
        require('node:fs').writeFileSync(${JSON.stringify(held.release)}, '');
        await delay(${isWindows ? 3000 : 300});
      })();
    `,
    expect: (r) => assert.deepEqual({ ...r, took: undefined },
      { bounded: true, took: undefined, after: 'Install path is empty!', delivered: 0 }, `took ${r.took} ms`),
  })),
  ...[
    ['install', 'enter AddPath', 'install'],
    ['install', 'enter StartInstallWithCppThread', 'install'],
    ['uninstall', 'enter AddPath', 'uninstall'],
    ['uninstall', 'enter StartUninstallWithCppThread', 'uninstall'],
    ['install', 'enter AddPath', 'uninstall'],
  ].map(([outer, record, inner]) => ({
    name: `an ${inner} requested from the log callback at "${record}" of an ${outer}: both answered, the host exits`,
    body: `
      const results = [];
      let nested = false;
      addon.initLogger((f, l, t) => {
        if (nested || !t.startsWith('main ') || !t.includes(${JSON.stringify(record)})) return;
        nested = true;
        ${inner}(addon, '', 'Inner').outcome.then((r) => results.push('inner ' + r.ErrMsg));
      });
      ${outer}(addon, '', 'Outer').outcome.then((r) => results.push('outer ' + r.ErrMsg));
      process.on('exit', () => report(results.sort()));
    `,
    expect: [`inner ${inner === 'install' ? 'Install path is empty!' : 'DisplayName is empty!'}`,
      `outer ${outer === 'install' ? 'Install path is empty!' : 'DisplayName is empty!'}`],
  })),
  {
    name: 'replaced log callbacks are released once what was posted to them is delivered',
    nodeArgs: ['--expose-gc'],
    body: `
      (async () => {
        const refs = [];
        const got = [];
        for (let i = 0; i < 200; i++) {
          const cb = (f, l, t) => got.push(t.replace(/:\\d+ /, ' '));
          refs.push(new WeakRef(cb));
          addon.initLogger(cb);
          // A record posted to this callback from another thread must still arrive.
          if (i === 100) install(addon, '', 'Hello Edges Posted');
        }
        for (let i = 0; i < 20; i++) { await delay(20); global.gc(); }
        report({ collected: refs.slice(0, 199).filter((r) => r.deref() === undefined).length,
          last: refs[199].deref() !== undefined, got: got.filter((t) => t.startsWith('thread ')).slice(0, 2) });
      })();
    `,
    expect: { collected: 199, last: true,
      got: ['thread operator () enter worker thread', 'thread StartInstallation enter StartInstallation'] },
  },
  {
    name: "workers' query records reach the main thread's callback tagged as thread records",
    body: `
      const seen = [];
      addon.initLogger((f, l, t) => seen.push(t));
      const workers = [0, 1, 2].map((n) => inWorker(\`addon.getDiskCapacity('\${'QRS'[n]}:'); addon.getAppVersion('Hello Edges Nobody', '');\`));
      Promise.all(workers.map((w) => w.exited)).then(async () => {
        for (let i = 0; i < 100 && seen.filter((t) => t.includes('diskPath=')).length < 3; i++) await delay(20);
        addon.getDiskCapacity('M:');
        const disk = seen.filter((t) => t.includes('enter GetDiskCapacity')).map((t) => t.replace(/:\\d+ /, ' '));
        report({ disk: disk.sort(), versions: seen.filter((t) => t.startsWith('thread GetAppVersion')).length });
      });
    `,
    expect: {
      disk: ['main GetDiskCapacity enter GetDiskCapacity:diskPath=M:',
        'thread GetDiskCapacity enter GetDiskCapacity:diskPath=Q:',
        'thread GetDiskCapacity enter GetDiskCapacity:diskPath=R:',
        'thread GetDiskCapacity enter GetDiskCapacity:diskPath=S:'],
      versions: 3,
    },
  },
];

for (const c of cases) {
  test(c.name, () => {
    const child = c.bare
      ? (() => {
        const started = Date.now();
        const r = spawnSync(process.execPath, ['-e', c.body], { encoding: 'utf8', timeout: 90000, env: process.env });
        const line = r.stdout.split('\n').filter((l) => l.startsWith('REPORT ')).pop();
        return { ...r, took: Date.now() - started, report: line && JSON.parse(line.slice(7)) };
      })()
      : runHost(c.body, { nodeArgs: c.nodeArgs });
    assertClean(child);
    if (typeof c.expect === 'function') c.expect(child.report);
    else assert.deepEqual(child.report, c.expect);
  });
}

test('the module stays mapped after the only environment that loaded it has gone', { skip: isWindows && 'reads /proc/self/maps of the host build' }, () => {
  const child = spawnSync(process.execPath, ['-e', `
    const { Worker } = require('node:worker_threads');
    const fs = require('node:fs');
    const w = new Worker(\`require(${JSON.stringify(addonPath)}).getDiskCapacity('C:')\`, { eval: true });
    w.on('exit', () => setTimeout(() => console.log(fs.readFileSync('/proc/self/maps', 'utf8').includes(${JSON.stringify(fs.realpathSync(addonPath))})), 100));
  `], { encoding: 'utf8', timeout: 60000, env: process.env });
  assert.equal(child.status, 0, child.stderr);
  assert.equal(child.stdout.trim(), 'true');
});
