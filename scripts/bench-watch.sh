#!/usr/bin/env bash
# Runs bench/watch.js against the Windows prebuilds under Wine:
#   npm run bench:watch [-- NODE ARGS]
# Env: HELLO_BENCH_DEBOUNCE, HELLO_BENCH_ROUNDS, HELLO_BENCH_IDLE_SECONDS,
#      plus those of wine-env.sh and wine-node.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
die() { echo "bench-watch: error: $*" >&2; exit 1; }
cd "$repo"

addon="$repo/prebuilds/win32-x64/hello-addon.napi.node"
[ -f "$addon" ] && [ -f "$repo/prebuilds/win32-x64/hello-watch.napi.node" ] ||
  die "no prebuilds in prebuilds/win32-x64 (build them with: npm run build:windows)"

# shellcheck source=wine-env.sh
source "$here/wine-env.sh" || die "could not prepare the Wine prefix"
HELLO_ADDON_PATH="$(hello_winpath "$addon")" PREBUILDS_ONLY=1 "$here/wine-node.sh" "$@" bench/watch.js
