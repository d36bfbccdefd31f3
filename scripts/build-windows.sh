#!/usr/bin/env bash
# Cross-builds the Windows module with mingw-w64 into build-win/Release/addon.node
# (symbols kept, for crash analysis) and strips a copy into
# prebuilds/win32-x64/hello-addon.napi.node, the prebuilt module that npm pack
# ships (it runs this as prepack) and that the package loads on Windows x64;
# the same for the companion module behind watchApps, build-win/Release/watch.node
# into prebuilds/win32-x64/hello-watch.napi.node.
# Fails when the cross compiler is missing: a package without the Windows
# module would not install on Windows without a compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
die() { echo "build-windows: error: $*" >&2; exit 1; }

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-dlltool x86_64-w64-mingw32-strip cmake; do
  command -v "$tool" >/dev/null 2>&1 ||
    die "$tool not found; the Windows module needs the mingw-w64 cross compiler" \
      "(Debian: apt-get install g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 cmake)"
done

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_LIBRARY_OUTPUT_DIRECTORY="$PWD/build-win/Release" \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$PWD/build-win/Release" >/dev/null
cmake --build build-win --parallel "$(nproc)"

strip_into() {
  local built=$1 prebuild=$2
  mkdir -p "$(dirname "$prebuild")"
  x86_64-w64-mingw32-strip --strip-all -o "$prebuild.part" "$built"
  mv -f "$prebuild.part" "$prebuild"
  echo "built $built ($(stat -c %s "$built") bytes)" \
    "and $prebuild ($(stat -c %s "$prebuild") bytes, stripped)"
}
strip_into build-win/Release/addon.node prebuilds/win32-x64/hello-addon.napi.node
strip_into build-win/Release/watch.node prebuilds/win32-x64/hello-watch.napi.node
