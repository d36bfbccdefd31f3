#!/usr/bin/env bash
# Signs Windows modules in place with Authenticode (osslsigncode, Debian's),
# then verifies each signature:
#   scripts/release/sign.sh FILE...
# The certificate is the maintainer's, named by the environment:
#   HELLO_SIGN_PKCS12          a .pfx/.p12 holding the key and its chain, or
#   HELLO_SIGN_CERT, HELLO_SIGN_KEY   PEM (or DER) certificate chain and key
#   HELLO_SIGN_PASSWORD_FILE   a file whose first line is the key's password
#                              (never the password itself in the environment)
#   HELLO_SIGN_TIMESTAMP       a time-stamping server's address (optional; a
#                              signature without one ends with the certificate)
#   HELLO_SIGN_CAFILE          the root the verification trusts (optional: by
#                              default the system's; a test certificate is its own)
set -euo pipefail
die() { echo "sign: error: $*" >&2; exit 1; }
[ "$#" -gt 0 ] || die "usage: scripts/release/sign.sh FILE..."
command -v osslsigncode >/dev/null 2>&1 || die "osslsigncode not found (Debian: apt-get install osslsigncode)"

key=()
if [ -n "${HELLO_SIGN_PKCS12:-}" ]; then
  key=(-pkcs12 "$HELLO_SIGN_PKCS12")
elif [ -n "${HELLO_SIGN_CERT:-}" ] && [ -n "${HELLO_SIGN_KEY:-}" ]; then
  key=(-certs "$HELLO_SIGN_CERT" -key "$HELLO_SIGN_KEY")
else
  die "no certificate: set HELLO_SIGN_PKCS12, or HELLO_SIGN_CERT and HELLO_SIGN_KEY"
fi
[ -z "${HELLO_SIGN_PASSWORD_FILE:-}" ] || key+=(-readpass "$HELLO_SIGN_PASSWORD_FILE")
stamp=()
[ -z "${HELLO_SIGN_TIMESTAMP:-}" ] || stamp=(-ts "$HELLO_SIGN_TIMESTAMP")
trust=()
[ -z "${HELLO_SIGN_CAFILE:-}" ] || trust=(-CAfile "$HELLO_SIGN_CAFILE")

for file in "$@"; do
  [ -f "$file" ] || die "$file: no such file"
  rm -f "$file.signed"
  osslsigncode sign "${key[@]}" "${stamp[@]}" -h sha256 -n "hello-addon" -in "$file" -out "$file.signed" >/dev/null ||
    die "$file: signing failed"
  mv -f "$file.signed" "$file"
  osslsigncode verify "${trust[@]}" -in "$file" >/dev/null || die "$file: the signature does not verify"
  echo "sign: $file signed and verified ($(stat -c %s "$file") bytes)"
done
