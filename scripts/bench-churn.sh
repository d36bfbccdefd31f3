#!/usr/bin/env bash
# Runs bench/churn.js against the Windows build under Wine, with the writer
# registry_churn.exe built beside it:
#   npm run bench:churn [-- NODE ARGS]
# Env: HELLO_BENCH_SECONDS, HELLO_BENCH_WRITERS, HELLO_BENCH_LOCATIONS, plus
#      those of wine-env.sh and wine-node.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
die() { echo "bench-churn: error: $*" >&2; exit 1; }
cd "$repo"

addon="$repo/build-win/Release/addon.node"
[ -f "$addon" ] || die "no $addon (build it with: npm run build:windows)"
[ -f "$repo/build-win/Release/registry_churn.exe" ] || die "no registry_churn.exe (npm run build:windows)"

# shellcheck source=wine-env.sh
source "$here/wine-env.sh" || die "could not prepare the Wine prefix"
HELLO_ADDON_PATH="$(hello_winpath "$addon")" "$here/wine-node.sh" "$@" bench/churn.js
