'use strict';
// npm install: where a prebuilt module of this package loads (Windows x64,
// ia32 and arm64) there is nothing to do; elsewhere, or when it does not
// load, the module is built from source with cmake-js into build/Release.
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..');

function prebuildLoads() {
  // Only the prebuilds: a checkout's own build is rebuilt by every install.
  process.env.PREBUILDS_ONLY = '1';
  try {
    const file = require('node-gyp-build').resolve(root);
    require(file);
    console.log(`hello-addon: using the prebuilt ${path.relative(root, file)}`);
    return true;
  } catch (error) {
    const reason = String(error.message).split('\n')[0];
    console.log(`hello-addon: no prebuilt module loads here (${reason}); building from source`);
    return false;
  } finally {
    delete process.env.PREBUILDS_ONLY;
  }
}

// cmake-js 8 runs on these; the prebuilt module asks less.
function sourceBuildNodeOk() {
  const [major, minor] = process.versions.node.split('.').map(Number);
  return (major === 20 && minor >= 17) || (major === 22 && minor >= 9) || major > 22;
}

function buildFromSource() {
  if (!sourceBuildNodeOk()) {
    console.error(`hello-addon: no prebuilt module for ${process.platform}-${process.arch}, and building from ` +
      `source with cmake-js 8 needs Node.js ^20.17.0 or >= 22.9.0, not ${process.version}`);
    return 1;
  }
  let cmakeJs;
  try {
    cmakeJs = require.resolve('cmake-js/bin/cmake-js', { paths: [root] });
  } catch {
    console.error(`hello-addon: no prebuilt module for ${process.platform}-${process.arch}, and cmake-js, ` +
      'which builds it from source, is not installed: it and node-addon-api and node-api-headers are ' +
      'optional dependencies, left out by --omit=optional');
    return 1;
  }
  const jobs = String(typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length);
  const run = spawnSync(process.execPath, [cmakeJs, 'compile', '--config', 'Release', '--parallel', jobs],
    { cwd: root, stdio: 'inherit' });
  if (run.error) {
    console.error(`hello-addon: cannot run cmake-js: ${run.error.message}`);
    return 1;
  }
  return run.status === null ? 1 : run.status;
}

process.exitCode = prebuildLoads() ? 0 : buildFromSource();
