'use strict';
// Compiles the consumers in test/types against hello-addon as a consumer's
// node_modules holds it: a CommonJS one (classic resolution) and an ES module
// one (resolution through the "exports" map).
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const sources = path.join(__dirname, '..', 'types');

// consumerDir must hold node_modules/hello-addon; the consumers are copied
// beside it. Returns one { config, status, output } per configuration.
function compileConsumers(consumerDir) {
  const tsc = require.resolve('typescript/bin/tsc');
  const dir = path.join(consumerDir, 'types-check');
  fs.mkdirSync(dir, { recursive: true });
  for (const file of fs.readdirSync(sources)) fs.copyFileSync(path.join(sources, file), path.join(dir, file));
  return ['tsconfig.cjs.json', 'tsconfig.esm.json'].map((config) => {
    const run = spawnSync(process.execPath, [tsc, '-p', path.join(dir, config)], { encoding: 'utf8', timeout: 120000 });
    return { config, status: run.status, output: run.stdout + run.stderr };
  });
}

module.exports = { compileConsumers };
