#!/usr/bin/env bash
# Builds and runs the C++ unit tests of the host build (GoogleTest, through
# CTest) in build-native/. Ends with CTest's summary line.
# Env: HELLO_SANITIZE  sanitizers for this build (address,undefined or thread)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f /usr/include/gtest/gtest.h ] || {
  echo "test-native: error: GoogleTest is missing (Debian package libgtest-dev)" >&2
  exit 1
}
cmake -S . -B build-native -DHELLO_NATIVE_TESTS=ON -DCMAKE_BUILD_TYPE=Release \
  -DHELLO_SANITIZE="${HELLO_SANITIZE:-}" >/dev/null
cmake --build build-native --target hello_native_tests --parallel "$(nproc)" >/dev/null
ctest --test-dir build-native --output-on-failure --timeout 120 --parallel "$(nproc)"
