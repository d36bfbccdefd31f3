#!/usr/bin/env bash
# The Zig toolchain's own test: npm run test:zig
#  1. the x86_64 build from the Zig toolchain files passes the Windows suite
#     under Wine, tested as the x64 prebuild (scripts/test-windows.sh with
#     HELLO_WIN_ADDON), so the route itself is proved where Windows code runs;
#  2. the aarch64 build from the same route gives ARM64 modules that export
#     only their registration entries and bind node.exe only by delay-load;
#  3. it passes the ARM64 smoke test (scripts/smoke-arm64.sh).
# Prints the time of each step. Env: those of the scripts it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
die() { echo "test-zig: error: $*" >&2; exit 1; }
note() { echo "test-zig: $*"; }
command -v llvm-readobj >/dev/null 2>&1 || die "llvm-readobj not found (Debian: apt-get install llvm)"

t_start=$(date +%s)
step() { note "$1 took $(($(date +%s) - $2))s"; }

t0=$(date +%s)
bash scripts/build-zig.sh x86_64
step "the x86_64 build" "$t0"
t0=$(date +%s)
HELLO_WIN_ADDON=build-zig-x86_64/Release/hello-addon.napi.node bash scripts/test-windows.sh
step "the Windows suite on the x86_64 zig build" "$t0"

t0=$(date +%s)
bash scripts/build-zig.sh aarch64
step "the aarch64 build" "$t0"
# Each module: ARM64, its own registration entries alone exported, node.exe
# bound only by delay-load.
check() {
  local module="$1" name="$2" exports imports eager delayed
  grep -q 'Machine: IMAGE_FILE_MACHINE_ARM64' <<<"$(llvm-readobj --file-headers "$module")" ||
    die "$module is not an ARM64 module"
  exports="$(llvm-readobj --coff-exports "$module" | awk '$1 == "Name:" { print $2 }' | sort | tr '\n' ' ')"
  case "$exports" in
    "_register_${name}_ " | "_register_${name}_ napi_register_module_v1 ") ;;
    *) die "$module exports '$exports', not only its registration entries" ;;
  esac
  imports="$(llvm-readobj --coff-imports "$module")"
  eager="$(awk '/^Import \{/ { e = 1 } /^DelayImport \{/ { e = 0 } e && $1 == "Name:" { print $2 }' <<<"$imports")"
  delayed="$(awk '/^DelayImport \{/ { d = 1 } /^Import \{/ { d = 0 } d && $1 == "Name:" { print $2 }' <<<"$imports")"
  ! grep -qix 'node.exe' <<<"$eager" || die "$module imports node.exe eagerly"
  [ "$(tr '\n' ' ' <<<"$delayed")" = "node.exe " ] || die "$module delay-loads '$delayed', not node.exe alone"
  note "$module ($(stat -c %s "$module") bytes): ARM64, exports $exports, delay-loads node.exe," \
    "eager imports $(tr '\n' ' ' <<<"$eager")"
}
check prebuilds/win32-arm64/hello-addon.napi.node Hello
check prebuilds/win32-arm64/hello-watch.napi.node HelloWatch
module=prebuilds/win32-arm64/hello-addon.napi.node

t0=$(date +%s)
bash scripts/smoke-arm64.sh "$module"
step "the ARM64 smoke" "$t0"
note "whole run $(($(date +%s) - t_start))s"
