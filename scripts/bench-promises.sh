#!/usr/bin/env bash
# Runs bench/promises.js against the Windows build under Wine:
#   npm run bench:promises [-- NODE ARGS]
# Env: HELLO_BENCH_RUNS, plus those of wine-run.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here/.."
# shellcheck source=wine-run.sh
source "$here/wine-run.sh"
hello_wine_prepare bench-promises
hello_wine_node "$@" bench/promises.js
