#!/usr/bin/env bash
# Runs bench/registry.js against the Windows build under Wine, beside the npm
# package native-reg (prebuilt for Windows). native-reg goes into the
# benchmark's own cache, never into the module's dependencies:
#   npm run bench:registry [-- NODE ARGS]
# Env: HELLO_CACHE (default $HOME/.cache/hello-addon), HELLO_BENCH_RUNS,
#      plus those of wine-node.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
die() { echo "bench-registry: error: $*" >&2; exit 1; }
cd "$repo"

addon="$repo/build-win/Release/addon.node"
[ -f "$addon" ] || die "no $addon (build it with: npm run build:windows)"

cache="${HELLO_CACHE:-${HOME:-/tmp}/.cache/hello-addon}/bench-native-reg"
pkg="$cache/node_modules/native-reg"
if [ ! -d "$pkg/prebuilds/win32-x64" ]; then
  mkdir -p "$cache"
  # Its install script would build for this host; the Windows prebuild is all
  # the benchmark loads.
  (cd "$cache" && npm install --prefix "$cache" --no-save --no-package-lock --ignore-scripts \
    --no-audit --no-fund native-reg@1 </dev/null >&2) || die "could not install native-reg into $cache"
  [ -d "$pkg/prebuilds/win32-x64" ] || die "native-reg has no win32-x64 prebuild"
fi

# shellcheck source=wine-env.sh
source "$here/wine-env.sh" || die "could not prepare the Wine prefix"
HELLO_ADDON_PATH="$(hello_winpath "$addon")" HELLO_NATIVE_REG="$(hello_winpath "$pkg")" \
  "$here/wine-node.sh" "$@" bench/registry.js
