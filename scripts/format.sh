#!/usr/bin/env bash
# clang-format with the repository's .clang-format over our C++ sources:
#   npm run format          rewrites them
#   npm run format:check    only reports, and fails when one would change
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 ||
  { echo "format: error: clang-format not found (Debian: apt-get install clang-format)" >&2; exit 1; }
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
[ "${#files[@]}" -gt 0 ] || { echo "format: error: no C++ sources found" >&2; exit 1; }
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror "${files[@]}"
  echo "format: ${#files[@]} files match .clang-format"
else
  clang-format -i "${files[@]}"
  echo "format: ${#files[@]} files formatted"
fi
