#!/usr/bin/env bash
# Runs bench/watch.js against the Windows prebuilds under Wine:
#   npm run bench:watch [-- NODE ARGS]
# Env: HELLO_BENCH_DEBOUNCE, HELLO_BENCH_ROUNDS, HELLO_BENCH_IDLE_SECONDS,
#      plus those of wine-run.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here/.."
# shellcheck source=wine-run.sh
source "$here/wine-run.sh"
hello_wine_prepare bench-watch
watch_module="$(dirname "${HELLO_WIN_ADDON:-$HELLO_PREBUILD}")/hello-apps.napi.node"
[ -f "$watch_module" ] || hello_die "no $watch_module (build it with: npm run build:windows)"
hello_wine_node "$@" bench/watch.js
