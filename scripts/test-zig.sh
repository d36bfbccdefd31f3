#!/usr/bin/env bash
# The Zig toolchain's own test: npm run test:zig
#  1. the x86_64 build from the Zig toolchain files passes the Windows suite
#     under Wine, tested as the x64 prebuild (scripts/wine/test-windows.sh with
#     HELLO_WIN_ADDON), so the route itself is proved where Windows code runs;
#  2. the aarch64 build from the same route gives ARM64 modules that pass the
#     prebuild checks (scripts/check-prebuilds.js);
#  3. it passes the ARM64 smoke test (scripts/smoke-arm64.sh).
# Prints the time of each step. Env: those of the scripts it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
die() { echo "test-zig: error: $*" >&2; exit 1; }
note() { echo "test-zig: $*"; }
# The ARM64 checks read the modules with it: known before the long steps.
command -v llvm-readobj >/dev/null 2>&1 || die "llvm-readobj not found (Debian: apt-get install llvm)"

t_start=$(date +%s)
step() { note "$1 took $(($(date +%s) - $2))s"; }

t0=$(date +%s)
bash scripts/build-zig.sh x86_64
step "the x86_64 build" "$t0"
t0=$(date +%s)
HELLO_WIN_ADDON=build-zig-x86_64/Release/hello-addon.napi.node bash scripts/wine/test-windows.sh
step "the Windows suite on the x86_64 zig build" "$t0"

t0=$(date +%s)
bash scripts/build-zig.sh aarch64
step "the aarch64 build" "$t0"
# Each module as the prebuild checks hold it (scripts/check-prebuilds.js):
# ARM64, its registration entries alone exported, node.exe bound only by
# delay-load and by names the ARM64 node.exe exports.
node scripts/check-prebuilds.js prebuilds/win32-arm64/hello-addon.napi.node=arm64 \
  prebuilds/win32-arm64/hello-apps.napi.node=arm64 || die "the ARM64 modules fail the prebuild checks"
module=prebuilds/win32-arm64/hello-addon.napi.node

t0=$(date +%s)
bash scripts/smoke-arm64.sh "$module"
step "the ARM64 smoke" "$t0"
note "whole run $(($(date +%s) - t_start))s"
