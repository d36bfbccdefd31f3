#!/usr/bin/env bash
# Runs bench/start-pool.js against the Windows build under Wine:
#   npm run bench:starts [-- NODE ARGS]
# Env: HELLO_BENCH_STARTS, HELLO_BENCH_RUNS, plus those of wine-run.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here/.."
# shellcheck source=wine-run.sh
source "$here/wine-run.sh"
hello_wine_prepare bench-starts
hello_wine_node "$@" bench/start-pool.js
