'use strict';
// The signing step of a release (scripts/release/pack.js --sign, which runs
// scripts/release/sign.sh), with a code-signing certificate made here by
// openssl for the test: every shipped Windows module is signed, osslsigncode
// verify accepts it against that certificate, the static checks still hold,
// SHA256SUMS names the signed files, and the signed modules load and answer
// in the Windows Node.js under Wine (x64 and ia32), found through the path
// setting's folder form. Needs openssl, osslsigncode, llvm-readobj and Wine.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { repo, env, run, kib, release, sha256, checkUnderWine, winPath } = require('./support');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'hello-signing-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

// A self-signed code-signing certificate, its key behind a password kept in
// a file, bundled as the PKCS#12 file a maintainer would provide.
function makeCertificate() {
  const dir = path.join(work, 'certificate');
  fs.mkdirSync(dir, { mode: 0o700 });
  const password = path.join(dir, 'password');
  fs.writeFileSync(password, `hello-test-${process.pid}-${Date.now()}\n`, { mode: 0o600 });
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  const p12 = path.join(dir, 'signing.p12');
  run('openssl', ['req', '-x509', '-newkey', 'rsa:3072', '-sha256', '-days', '2', '-subj', '/CN=hello-addon test signing',
    '-addext', 'keyUsage=critical,digitalSignature', '-addext', 'extendedKeyUsage=codeSigning',
    '-addext', 'basicConstraints=critical,CA:FALSE', '-passout', `file:${password}`, '-keyout', key, '-out', cert]);
  // openssl reads a second line for -passout when both name one file.
  const again = path.join(dir, 'password-again');
  fs.copyFileSync(password, again);
  run('openssl', ['pkcs12', '-export', '-in', cert, '-inkey', key, '-passin', `file:${password}`,
    '-passout', `file:${again}`, '-out', p12]);
  return { cert, p12, password };
}

let signed;
let certificate;
test.before(() => {
  certificate = makeCertificate();
  const signingEnv = { ...env, HELLO_SIGN_PKCS12: certificate.p12, HELLO_SIGN_PASSWORD_FILE: certificate.password,
    HELLO_SIGN_CAFILE: certificate.cert };
  signed = release(path.join(work, 'release'), '--sign', { env: signingEnv });
});

const modulesOf = (arch) => {
  const dir = path.join(signed.out, 'packages', `hello-addon-win32-${arch}`);
  return fs.readdirSync(dir).filter((f) => f.endsWith('.node')).map((f) => path.join(dir, f));
};

test('every shipped Windows module is signed, osslsigncode verify accepts it, and SHA256SUMS names the signed file', (t) => {
  for (const arch of ['x64', 'ia32', 'arm64']) {
    for (const file of modulesOf(arch)) {
      const verified = spawnSync('osslsigncode', ['verify', '-CAfile', certificate.cert, '-in', file], { encoding: 'utf8' });
      assert.equal(verified.status, 0, `${file}:\n${verified.stdout}\n${verified.stderr}`);
      assert.match(verified.stdout, /Signature verification: ok/);
      assert.match(verified.stdout, /hello-addon test signing/);
      assert.equal(signed.sums[path.relative(signed.out, file)], sha256(file));
      // A signature over another file does not verify here: the check can fail.
      const unsigned = path.join(repo, 'prebuilds', `win32-${arch}`, path.basename(file));
      const plain = spawnSync('osslsigncode', ['verify', '-CAfile', certificate.cert, '-in', unsigned], { encoding: 'utf8' });
      assert.notEqual(plain.status, 0, `${unsigned} is not signed`);
      t.diagnostic(`${arch} ${path.basename(file)}: signed, ${kib(fs.statSync(unsigned).size)} -> ${kib(fs.statSync(file).size)}`);
    }
  }
  // Linux modules are not Authenticode files: left as built.
  const linux = path.join(signed.out, 'packages', 'hello-addon-linux-x64', 'hello-addon.napi.node');
  assert.equal(fs.readFileSync(linux).subarray(0, 4).toString('latin1'), '\x7fELF');
});

test('the signed modules pass the static checks of the prebuilds', () => {
  const files = ['x64', 'ia32', 'arm64'].flatMap((arch) => modulesOf(arch).map((file) => `${file}=${arch}`));
  const out = run(process.execPath, [path.join(repo, 'scripts', 'check-prebuilds.js'), ...files], { cwd: repo });
  const ok = out.trim().split('\n').filter((line) => line.startsWith('check-prebuilds: ok '));
  assert.equal(ok.length, files.length, out);
});

test('the signed modules load and answer in the Windows Node.js, x64 and ia32, through HELLO_ADDON_PATH naming their folder', (t) => {
  for (const arch of ['x64', 'ia32']) {
    const dir = path.join(work, `consumer-${arch}`);
    fs.mkdirSync(path.join(dir, 'node_modules'), { recursive: true });
    fs.cpSync(path.join(signed.out, 'packages', 'hello-addon'), path.join(dir, 'node_modules', 'hello-addon'), { recursive: true });
    const folder = path.join(signed.out, 'packages', `hello-addon-win32-${arch}`);
    const answer = checkUnderWine(dir, { arch, extra: { HELLO_ADDON_PATH: winPath(folder) } });
    assert.equal(answer.loaded.toLowerCase(), winPath(path.join(folder, 'hello-addon.napi.node')).toLowerCase());
    t.diagnostic(`${arch}: Windows Node.js ${answer.node} loaded the signed ${answer.loaded}; watchApps answered`);
  }
});
