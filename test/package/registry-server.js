'use strict';
// A private npm registry on 127.0.0.1 for the package tests: verdaccio, from
// the npm registry, installed once into the cache (HELLO_CACHE, as the
// Windows Node.js is), with no uplink, so that what the consumers install
// can only be what the test published. A user is made through the registry's
// own adduser call; its token goes into an npmrc of the test's own.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const { spawn } = require('node:child_process');
const { run, env } = require('./support');

const VERDACCIO = '6.8.0';
const cache = process.env.HELLO_CACHE || path.join(os.homedir(), '.cache', 'hello-addon');

function installVerdaccio() {
  const dir = path.join(cache, `verdaccio-${VERDACCIO}`);
  const bin = path.join(dir, 'node_modules', 'verdaccio', 'bin', 'verdaccio');
  if (fs.existsSync(bin)) return bin;
  const part = `${dir}.part.${process.pid}`;
  fs.rmSync(part, { recursive: true, force: true });
  fs.mkdirSync(part, { recursive: true });
  fs.writeFileSync(path.join(part, 'package.json'), JSON.stringify({ name: 'hello-verdaccio', private: true }));
  run('npm', ['install', `verdaccio@${VERDACCIO}`, '--no-audit', '--no-fund', '--loglevel=warn'], { cwd: part });
  try {
    fs.renameSync(part, dir);
  } catch (error) {
    // Another run put it there first.
    fs.rmSync(part, { recursive: true, force: true });
    if (!fs.existsSync(bin)) throw error;
  }
  return bin;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(url, child, log) {
  const until = Date.now() + 60000;
  while (Date.now() < until) {
    if (child.exitCode !== null) throw new Error(`verdaccio ended (${child.exitCode}):\n${fs.readFileSync(log, 'utf8')}`);
    try {
      const response = await fetch(`${url}-/ping`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  throw new Error(`verdaccio did not answer at ${url} within 60 s:\n${fs.readFileSync(log, 'utf8')}`);
}

// { url, npmrc, stop() }: the registry at url, and an npmrc that points npm
// at it with a publishing user's token.
async function startRegistry(work) {
  const bin = installVerdaccio();
  const dir = path.join(work, 'registry');
  fs.mkdirSync(path.join(dir, 'storage'), { recursive: true });
  const port = await freePort();
  const url = `http://127.0.0.1:${port}/`;
  const config = path.join(dir, 'config.yaml');
  fs.writeFileSync(config, [
    `storage: ${JSON.stringify(path.join(dir, 'storage'))}`,
    'auth:',
    '  htpasswd:',
    `    file: ${JSON.stringify(path.join(dir, 'htpasswd'))}`,
    '    max_users: 1',
    'uplinks: {}',
    'packages:',
    "  '**':",
    '    access: $all',
    '    publish: $authenticated',
    'log: { type: stdout, format: pretty, level: warn }',
    '',
  ].join('\n'));
  const log = path.join(dir, 'verdaccio.log');
  const out = fs.openSync(log, 'a');
  const child = spawn(process.execPath, [bin, '--config', config, '--listen', `127.0.0.1:${port}`],
    { env, stdio: ['ignore', out, out] });
  fs.closeSync(out);
  const stop = () => {
    if (child.exitCode === null) child.kill();
  };
  try {
    await waitFor(url, child, log);
    const response = await fetch(`${url}-/user/org.couchdb.user:hello-ci`, {
      method: 'PUT',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ name: 'hello-ci', password: `hello-${process.pid}-${Date.now()}` }),
    });
    const { token } = await response.json();
    if (!response.ok || !token) throw new Error(`adduser answered ${response.status}`);
    const npmrc = path.join(dir, 'npmrc');
    fs.writeFileSync(npmrc, `registry=${url}\n//127.0.0.1:${port}/:_authToken=${token}\n`, { mode: 0o600 });
    return { url, npmrc, log, stop };
  } catch (error) {
    stop();
    throw error;
  }
}

module.exports = { startRegistry, VERDACCIO };
