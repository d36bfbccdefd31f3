#!/usr/bin/env bash
# Cross-builds the Windows modules for each architecture given (default: x64
# ia32) and strips a copy of each into prebuilds/win32-<arch>/, the prebuilt
# modules that npm pack ships and that the package loads by the host's
# process.arch: addon.node into hello-addon.napi.node, and the companion
# module "HelloApps", apps.node, into hello-apps.napi.node.
#   x64    mingw-w64 x86_64  -> build-win/Release/addon.node
#   ia32   mingw-w64 i686    -> build-win-ia32/Release/addon.node
#   arm64  the Zig toolchain, built by scripts/build-zig.sh aarch64
# The build directories keep the symbols, for crash analysis.
#   scripts/build-windows.sh [--pack] [ARCH...]
# --pack builds every architecture that the package ships (npm pack runs it as
# prepack). Fails when a toolchain is missing: a package without its Windows
# modules would not install on Windows without a compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
die() { echo "build-windows: error: $*" >&2; exit 1; }

# What the package ships. arm64 is built by the Zig route's script; until that
# script is in the tree the package goes without it, and says so loudly.
pack_archs=(x64 ia32)
if [ -f scripts/build-zig.sh ]; then
  pack_archs+=(arm64)
fi

archs=()
pack=
for a in "$@"; do
  case "$a" in
    --pack) pack=1; archs+=("${pack_archs[@]}") ;;
    x64 | ia32 | arm64) archs+=("$a") ;;
    *) die "unknown architecture '$a' (x64, ia32, arm64 or --pack)" ;;
  esac
done
[ "${#archs[@]}" -gt 0 ] || archs=(x64 ia32)

strip_into() { # STRIP BUILT ARCH PREBUILD-NAME
  local prebuild="prebuilds/win32-$3/$4"
  mkdir -p "$(dirname "$prebuild")"
  "$1" --strip-all -o "$prebuild.part" "$2"
  mv -f "$prebuild.part" "$prebuild"
  echo "build-windows: $3: $2 ($(stat -c %s "$2") bytes) and $prebuild ($(stat -c %s "$prebuild") bytes, stripped)"
}

build_mingw() { # ARCH TRIPLET DEBIAN-SUFFIX BUILD-DIR
  local arch="$1" triplet="$2" suffix="$3" dir="$4" tool
  for tool in "$triplet-g++-posix" "$triplet-dlltool" "$triplet-strip" cmake; do
    command -v "$tool" >/dev/null 2>&1 ||
      die "$arch: $tool not found; the $arch Windows module needs the mingw-w64 cross compiler" \
        "(Debian: apt-get install g++-mingw-w64-$suffix-posix binutils-mingw-w64-$suffix cmake)"
  done
  # -Os: the modules' work waits on the registry and the shell, not on their
  # own code, and an app ships both modules in every tree (-O3 made them a
  # quarter larger). -g: the unstripped module keeps the debug information
  # (file and line) a crash dump is read against; it changes no code, and the
  # stripped copy ships.
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-${triplet%%-*}.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_LIBRARY_OUTPUT_DIRECTORY="$PWD/$dir/Release" \
    -DCMAKE_CXX_FLAGS_RELEASE="-Os -DNDEBUG -g" \
    -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$PWD/$dir/Release" >/dev/null
  cmake --build "$dir" --parallel "$(nproc)"
  # Only what this build makes is packed: no module of another name stays.
  rm -f "prebuilds/win32-$arch/"*.napi.node
  strip_into "$triplet-strip" "$dir/Release/addon.node" "$arch" hello-addon.napi.node
  strip_into "$triplet-strip" "$dir/Release/apps.node" "$arch" hello-apps.napi.node
}

if [ -n "$pack" ] && [[ " ${pack_archs[*]} " != *" arm64 "* ]]; then
  echo "build-windows: WARNING: no arm64 prebuild: scripts/build-zig.sh is not in this tree," \
    "so the package ships x64 and ia32 only" >&2
  # Modules left from another tree must not be packed as if built here.
  rm -f prebuilds/win32-arm64/*.napi.node
fi

for arch in "${archs[@]}"; do
  case "$arch" in
    x64) build_mingw x64 x86_64-w64-mingw32 x86-64 build-win ;;
    ia32) build_mingw ia32 i686-w64-mingw32 i686 build-win-ia32 ;;
    arm64)
      [ -f scripts/build-zig.sh ] ||
        die "arm64: scripts/build-zig.sh not found; the arm64 module is built by the Zig route"
      rm -f prebuilds/win32-arm64/*.napi.node
      bash scripts/build-zig.sh aarch64 || die "arm64: scripts/build-zig.sh aarch64 failed"
      for m in hello-addon hello-apps; do
        [ -f "prebuilds/win32-arm64/$m.napi.node" ] ||
          die "arm64: scripts/build-zig.sh left no prebuilds/win32-arm64/$m.napi.node"
      done
      ;;
  esac
done

