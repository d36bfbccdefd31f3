#!/usr/bin/env bash
# Runs bench/start-pool.js against the Windows build under Wine:
#   npm run bench:starts [-- NODE ARGS]
# Env: HELLO_BENCH_STARTS, HELLO_BENCH_RUNS, plus those of wine-env.sh and wine-node.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
die() { echo "bench-starts: error: $*" >&2; exit 1; }
cd "$repo"

addon="$repo/prebuilds/win32-x64/hello-addon.napi.node"
[ -f "$addon" ] || die "no $addon (build it with: npm run build:windows)"

# shellcheck source=wine-env.sh
source "$here/wine-env.sh" || die "could not prepare the Wine prefix"
# startApp reads the shell's Apps folder, and Wine starts its desktop process
# on that first use, from inside the benchmark, where it would outlive it; so
# it is started here and ends with the server.
"$HELLO_WINE" explorer.exe /desktop </dev/null >/dev/null 2>&1 &
trap hello_wine_stop EXIT
# The package loads its prebuild: build/Release holds the host build.
PREBUILDS_ONLY=1 HELLO_ADDON_PATH="$(hello_winpath "$addon")" "$here/wine-node.sh" "$@" bench/start-pool.js
