#!/usr/bin/env bash
# Cross-builds the Windows modules with the Zig toolchain:
#   scripts/build-zig.sh <aarch64|x86_64>
# into build-zig-<arch>/Release/ (addon.node and the companion apps.node, with
# their PDBs and the test programs beside them), and strips copies into
# build-zig-<arch>/Release/hello-addon.napi.node and hello-apps.napi.node.
# For aarch64 those are also the ARM64 prebuilds in prebuilds/win32-arm64/;
# the x86_64 build exists to prove the route under Wine (scripts/test-zig.sh),
# so it never replaces the x64 prebuilds, which mingw-w64 makes.
# zig comes from scripts/fetch-zig.sh (cached); Debian's llvm gives llvm-ar,
# llvm-dlltool, llvm-objcopy and llvm-strip. Fails when any is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
die() { echo "build-zig: error: $*" >&2; exit 1; }

arch="${1:-}"
case "$arch" in
  aarch64) prebuilds=prebuilds/win32-arm64 ;;
  x86_64) prebuilds= ;;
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

strip_into() {
  local built="$out/Release/$1" stripped="$out/Release/$2"
  llvm-strip --strip-all -o "$stripped.part" "$built"
  mv -f "$stripped.part" "$stripped"
  echo "built $built ($(stat -c %s "$built") bytes) and $stripped ($(stat -c %s "$stripped") bytes, stripped)"
  if [ -n "$prebuilds" ]; then
    mkdir -p "$prebuilds"
    cp -f "$stripped" "$prebuilds/$2.part"
    mv -f "$prebuilds/$2.part" "$prebuilds/$2"
    echo "  copied to $prebuilds/$2"
  fi
}
strip_into addon.node hello-addon.napi.node
strip_into apps.node hello-apps.napi.node
echo "build-zig: $arch in $(($(date +%s) - t0))s"
