#!/usr/bin/env bash
# Runs a benchmark of bench/ against the Windows build under Wine, on the same
# module file as the Windows suite:
#   npm run bench:NAME [-- NODE ARGS]     (bash scripts/wine/bench.sh NAME [NODE ARGS])
# NAME        runs                 env
#   registry  bench/registry.js    HELLO_BENCH_RUNS, HELLO_BENCH_BATCH; beside the
#                                  npm package native-reg (prebuilt for Windows),
#                                  installed into the benchmark's own cache, never
#                                  into the module's dependencies
#   promises  bench/promises.js    HELLO_BENCH_RUNS
#   starts    bench/start-pool.js  HELLO_BENCH_STARTS, HELLO_BENCH_RUNS
#   watch     bench/watch.js       HELLO_BENCH_DEBOUNCE, HELLO_BENCH_ROUNDS,
#                                  HELLO_BENCH_IDLE_SECONDS; needs the companion
#                                  module beside the prebuild
#   churn     bench/churn.js       HELLO_BENCH_SECONDS, HELLO_BENCH_WRITERS,
#                                  HELLO_BENCH_LOCATIONS; beside the writer
#                                  registry_churn.exe built with the module
# plus the env of wine-run.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here/../.."

name="${1:-}"
case "$name" in
  registry) script=bench/registry.js ;;
  promises) script=bench/promises.js ;;
  starts) script=bench/start-pool.js ;;
  watch) script=bench/watch.js ;;
  churn) script=bench/churn.js ;;
  *) echo "bench: usage: scripts/wine/bench.sh registry|promises|starts|watch|churn [NODE ARGS]" >&2; exit 2 ;;
esac
shift

# shellcheck source=wine-run.sh
source "$here/wine-run.sh"
hello_wine_prepare "bench-$name"

case "$name" in
  registry)
    cache="$HELLO_CACHE/bench-native-reg"
    pkg="$cache/node_modules/native-reg"
    if [ ! -d "$pkg/prebuilds/win32-$HELLO_ARCH" ]; then
      mkdir -p "$cache"
      # Its install script would build for this host; the Windows prebuild is
      # all the benchmark loads.
      (cd "$cache" && npm install --prefix "$cache" --no-save --no-package-lock --ignore-scripts \
        --no-audit --no-fund native-reg@1 </dev/null >&2) || hello_die "could not install native-reg into $cache"
      [ -d "$pkg/prebuilds/win32-$HELLO_ARCH" ] || hello_die "native-reg has no win32-$HELLO_ARCH prebuild"
    fi
    HELLO_NATIVE_REG="$(hello_winpath "$pkg")"
    export HELLO_NATIVE_REG
    ;;
  watch)
    # The companion module, beside the main one.
    dir="$(dirname "${HELLO_WIN_ADDON:-$HELLO_PREBUILD}")"
    [ -f "$dir/hello-apps.napi.node" ] ||
      hello_die "no $dir/hello-apps.napi.node (build it with: npm run build:windows)"
    ;;
esac
hello_wine_node "$@" "$script"
