#!/usr/bin/env bash
# Runs bench/registry.js against the Windows build under Wine, beside the npm
# package native-reg (prebuilt for Windows). native-reg goes into the
# benchmark's own cache, never into the module's dependencies:
#   npm run bench:registry [-- NODE ARGS]
# Env: HELLO_BENCH_RUNS, plus those of wine-run.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here/.."
# shellcheck source=wine-run.sh
source "$here/wine-run.sh"
hello_wine_prepare bench-registry

cache="$HELLO_CACHE/bench-native-reg"
pkg="$cache/node_modules/native-reg"
if [ ! -d "$pkg/prebuilds/win32-$HELLO_ARCH" ]; then
  mkdir -p "$cache"
  # Its install script would build for this host; the Windows prebuild is all
  # the benchmark loads.
  (cd "$cache" && npm install --prefix "$cache" --no-save --no-package-lock --ignore-scripts \
    --no-audit --no-fund native-reg@1 </dev/null >&2) || hello_die "could not install native-reg into $cache"
  [ -d "$pkg/prebuilds/win32-$HELLO_ARCH" ] || hello_die "native-reg has no win32-$HELLO_ARCH prebuild"
fi
HELLO_NATIVE_REG="$(hello_winpath "$pkg")" hello_wine_node "$@" bench/registry.js
