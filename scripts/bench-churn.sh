#!/usr/bin/env bash
# Runs bench/churn.js against the Windows build under Wine, beside the writer
# registry_churn.exe built with it:
#   npm run bench:churn [-- NODE ARGS]
# Env: HELLO_BENCH_SECONDS, HELLO_BENCH_WRITERS, HELLO_BENCH_LOCATIONS, plus
#      those of wine-run.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here/.."
# shellcheck source=wine-run.sh
source "$here/wine-run.sh"
hello_wine_prepare bench-churn
hello_wine_node "$@" bench/churn.js
