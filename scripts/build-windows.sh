#!/usr/bin/env bash
# Cross-builds the Windows module into build-win/Release/addon.node.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_LIBRARY_OUTPUT_DIRECTORY="$PWD/build-win/Release" \
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$PWD/build-win/Release" >/dev/null
cmake --build build-win --parallel "$(nproc)"
echo "built build-win/Release/addon.node"
