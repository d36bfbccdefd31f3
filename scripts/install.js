'use strict';
// npm install in a checkout: the source build. The published packages have
// no install script (their modules come prebuilt, one package per target).
// It decides by the target the install is for, which is not always the
// machine it runs on (an app's Windows build is often installed on Linux): npm's --os/--cpu, else npm_config_platform/npm_config_arch as tools
// that rebuild an app's native dependencies set them, else this machine.
// - A target the package has a prebuilt module for needs nothing (on this
//   machine's own target, the prebuild must also load).
// - This machine's own target without one is built from source with cmake-js
//   into build/Release.
// - Any other target cannot be built here: the install fails, saying so.
// Nothing is built for another target, and the loader (lib/locate.js) skips
// a build whose header names another platform, whatever put it there.
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { findPrebuild } = require('../lib/locate');

const root = path.join(__dirname, '..');
const env = process.env;

const host = { platform: process.platform, arch: process.arch };
const target = {
  platform: env.npm_config_os || env.npm_config_platform || host.platform,
  arch: env.npm_config_cpu || env.npm_config_arch || host.arch,
};
const name = ({ platform, arch }) => `${platform}-${arch}`;
const onHost = name(target) === name(host);

function say(line) {
  console.log(`hello-addon: ${line}`);
}

function fail(line) {
  console.error(`hello-addon: ${line}`);
  return 1;
}

// cmake-js 8 runs on these; the prebuilt module asks less.
function sourceBuildNodeOk() {
  const [major, minor] = process.versions.node.split('.').map(Number);
  return (major === 20 && minor >= 17) || (major === 22 && minor >= 9) || major > 22;
}

function buildFromSource(why) {
  if (!sourceBuildNodeOk()) {
    return fail(`${why}, and building from source with cmake-js 8 needs Node.js ^20.17.0 or >= 22.9.0, not ` +
      `${process.version}: install with a newer Node.js`);
  }
  let cmakeJs;
  try {
    cmakeJs = require.resolve('cmake-js/bin/cmake-js', { paths: [root] });
  } catch {
    return fail(`${why}, and cmake-js, which builds it from source, is not installed: install without ` +
      '--omit=dev (cmake-js, node-addon-api and node-api-headers are development dependencies)');
  }
  say(`${why}; building it from source`);
  const jobs = String(typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length);
  const run = spawnSync(process.execPath, [cmakeJs, 'compile', '--config', 'Release', '--parallel', jobs],
    { cwd: root, stdio: 'inherit' });
  if (run.error) return fail(`cannot run cmake-js: ${run.error.message}`);
  if (run.status !== 0) {
    return fail(`building from source failed (above); it needs CMake and a C++17 compiler (g++ on Linux, ` +
      'Visual Studio\'s C++ tools on Windows)');
  }
  return 0;
}

function main() {
  const prebuild = findPrebuild(root, target.platform, target.arch);
  const shown = prebuild && path.relative(root, prebuild);
  if (!onHost) {
    if (prebuild) {
      say(`installing for ${name(target)} on ${name(host)}: the prebuilt ${shown} is the module there; nothing to build`);
      return 0;
    }
    return fail(`no prebuilt module for ${name(target)} in this package, and it cannot be built here on ` +
      `${name(host)}: install on a ${name(target)} machine (or run \`npm rebuild hello-addon\` there)`);
  }
  if (!prebuild) return buildFromSource(`no prebuilt module for ${name(target)}`);
  try {
    require(prebuild);
  } catch (error) {
    return buildFromSource(`the prebuilt ${shown} does not load here (${String(error.message).split('\n')[0]})`);
  }
  say(`using the prebuilt ${shown}`);
  return 0;
}

process.exitCode = main();
