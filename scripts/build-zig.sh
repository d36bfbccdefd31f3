#!/usr/bin/env bash
# Cross-builds the Windows module with the Zig toolchain:
#   scripts/build-zig.sh <aarch64|x86_64>
# into build-zig-<arch>/Release/addon.node (with the test programs beside it),
# and strips a copy into build-zig-<arch>/Release/hello-addon.napi.node. For
# aarch64 that stripped copy is also the ARM64 prebuild,
# prebuilds/win32-arm64/hello-addon.napi.node; the x86_64 build exists to prove
# the route under Wine (scripts/test-zig.sh), so it never replaces the x64
# prebuild, which mingw-w64 makes.
# zig comes from scripts/fetch-zig.sh (cached); Debian's llvm gives llvm-ar,
# llvm-dlltool, llvm-objcopy and llvm-strip. Fails when any is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
die() { echo "build-zig: error: $*" >&2; exit 1; }

arch="${1:-}"
case "$arch" in
  aarch64) prebuild=prebuilds/win32-arm64/hello-addon.napi.node ;;
  x86_64) prebuild= ;;
  *) die "usage: scripts/build-zig.sh <aarch64|x86_64>" ;;
esac

for tool in cmake llvm-ar llvm-dlltool llvm-objcopy llvm-strip; do
  command -v "$tool" >/dev/null 2>&1 ||
    die "$tool not found; the Zig build needs Debian's llvm and cmake (apt-get install llvm cmake)"
done
HELLO_ZIG="$(scripts/fetch-zig.sh)" || die "could not get zig"
export HELLO_ZIG

t0=$(date +%s)
out="build-zig-$arch"
cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="cmake/zig-$arch-windows.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_LIBRARY_OUTPUT_DIRECTORY="$PWD/$out/Release" \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$PWD/$out/Release" >/dev/null
cmake --build "$out" --parallel "$(nproc)"

module="$out/Release/addon.node"
stripped="$out/Release/hello-addon.napi.node"
llvm-strip --strip-all -o "$stripped.part" "$module"
mv -f "$stripped.part" "$stripped"
if [ -n "$prebuild" ]; then
  mkdir -p "$(dirname "$prebuild")"
  cp -f "$stripped" "$prebuild.part"
  mv -f "$prebuild.part" "$prebuild"
fi
echo "built $module ($(stat -c %s "$module") bytes) and $stripped ($(stat -c %s "$stripped") bytes, stripped)" \
  "${prebuild:+copied to $prebuild }in $(( $(date +%s) - t0 ))s"
