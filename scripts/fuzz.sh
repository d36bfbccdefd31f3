#!/usr/bin/env bash
# Builds the fuzz targets of test/fuzz (clang, libFuzzer, ASan, UBSan) into
# build-fuzz and runs each for a bounded time from its seed corpus in the tree:
#   npm run fuzz [-- TARGET...]
# Env: HELLO_FUZZ_SECONDS (per target, default 60). New inputs go to
# build-fuzz/corpus/<target>, a crash to build-fuzz/artifacts/; the exit status
# is non-zero when a target fails.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
seconds="${HELLO_FUZZ_SECONDS:-60}"
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(display_icon uninstall_command registry_hint utf_conversion value_text installer_type)

command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (Debian: clang, libclang-rt-14-dev)" >&2; exit 1; }
[ -d node_modules/node-addon-api ] || { echo "fuzz: run npm ci first (node-addon-api headers)" >&2; exit 1; }
cmake -S test/fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --parallel "${HELLO_FUZZ_JOBS:-4}" >/dev/null

mkdir -p build-fuzz/artifacts
failed=0
for target in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$target"
  log="build-fuzz/$target.log"
  rc=0
  ASAN_OPTIONS=detect_leaks=1 "build-fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$target-" "build-fuzz/corpus/$target" "test/fuzz/corpus/$target" \
    >"$log" 2>&1 || rc=$?
  runs="$(awk '/stat::number_of_executed_units:/ {print $2}' "$log")"
  if [ "$rc" -ne 0 ]; then
    failed=1
    echo "fuzz: $target FAILED (status $rc) after ${runs:-?} executions; see $log"
    grep -E "ERROR|SUMMARY|check failed|runtime error" "$log" | head -5 || true
  else
    echo "fuzz: $target ok, ${runs:-?} executions in ${seconds} s"
  fi
done
exit "$failed"
