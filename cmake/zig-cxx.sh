#!/usr/bin/env bash
# The C++ compiler of the Zig toolchain files (cmake/zig-*-windows.cmake):
# `zig c++` for compiling, and for linking `zig c++`'s own link with linker
# flags in lld-link's form added, which zig's driver refuses (-delayload:DLL
# above all).
#
# Linker flags in lld-link's form are given as -Wl,-NAME:VALUE or
# -Xlinker -NAME:VALUE (one dash, a colon: -delayload:node.exe, -OPT:REF); every
# other argument goes to zig. zig has no way to hand such flags to lld, so a
# link runs zig's link with -v, takes the lld-link line it prints and runs it
# again with those flags. The libunwind that zig builds carries -export:
# directives for its own functions; the link uses a copy without them, so a
# module exports only what its own code marks for export.
#
# Env: HELLO_ZIG (zig executable; default: what scripts/fetch-zig.sh gives),
#      ZIG_GLOBAL_CACHE_DIR (default: $HELLO_CACHE/zig-cache),
#      HELLO_OBJCOPY (default: llvm-objcopy).
set -euo pipefail
die() { echo "zig-cxx: error: $*" >&2; exit 1; }

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
zig="${HELLO_ZIG:-}"
if [ -z "$zig" ]; then
  zig="$("$here/../scripts/fetch-zig.sh")" || die "no zig (set HELLO_ZIG or run scripts/fetch-zig.sh)"
fi
cache="${HELLO_CACHE:-${HOME:-/tmp}/.cache/hello-addon}"
export ZIG_GLOBAL_CACHE_DIR="${ZIG_GLOBAL_CACHE_DIR:-$cache/zig-cache}"
export ZIG_LOCAL_CACHE_DIR="${ZIG_LOCAL_CACHE_DIR:-$ZIG_GLOBAL_CACHE_DIR}"

# zig spells the target -target; CMake passes --target=.
args=() lld=() link=1 verbose=0
is_lld_flag() { [[ "$1" =~ ^[-/][A-Za-z][A-Za-z0-9_]*: ]]; }
while [ $# -gt 0 ]; do
  a="$1"
  shift
  case "$a" in
    --target=*) args+=(-target "${a#--target=}") ;;
    -c | -E | -S | -M | -MM | --version | -dumpmachine | -dumpversion) link=0; args+=("$a") ;;
    -v) verbose=1; args+=("$a") ;;
    -Xlinker)
      [ $# -gt 0 ] || die "-Xlinker without a value"
      if is_lld_flag "$1"; then lld+=("$1"); else args+=(-Xlinker "$1"); fi
      shift
      ;;
    -Wl,*)
      rest="${a#-Wl,}" keep=()
      IFS=, read -ra parts <<<"$rest"
      for p in "${parts[@]}"; do
        if is_lld_flag "$p"; then lld+=("$p"); else keep+=("$p"); fi
      done
      if [ "${#keep[@]}" -gt 0 ]; then
        args+=("-Wl,$(IFS=,; echo "${keep[*]}")")
      fi
      ;;
    *) args+=("$a") ;;
  esac
done

if [ "$link" -eq 0 ]; then
  exec "$zig" c++ "${args[@]}"
fi

# zig prints the lld-link line with its arguments joined by spaces.
for a in "${args[@]}" "${lld[@]}"; do
  [[ "$a" != *[[:space:]]* ]] || die "a link argument holds white space, which zig's -v line cannot carry: '$a'"
done

err="$(mktemp "${TMPDIR:-/tmp}/zig-cxx.XXXXXX")"
trap 'rm -f "$err"' EXIT
rc=0
"$zig" c++ "${args[@]}" -v 2>"$err" || rc=$?
# -v also lists zig's archiving of its runtime libraries: noise unless asked.
if [ "$verbose" -eq 1 ]; then
  cat "$err" >&2
elif [ "$rc" -ne 0 ]; then
  grep -vE '^(ar rcs|lld-link) ' "$err" >&2 || true
fi
[ "$rc" -eq 0 ] || exit "$rc"

line="$(grep -E '^lld-link ' "$err" || true)"
[ -n "$line" ] || die "zig printed no lld-link line for this link; cannot add: ${lld[*]:-(nothing)}"
[ "$(printf '%s\n' "$line" | wc -l)" -eq 1 ] || die "zig printed more than one lld-link line"
read -ra cmd <<<"$line"

objcopy="${HELLO_OBJCOPY:-llvm-objcopy}"
for i in "${!cmd[@]}"; do
  t="${cmd[$i]}"
  if [ "${t##*/}" = unwind.lib ] && [ -f "$t" ]; then
    hash="$(basename "$(dirname "$t")")"
    plain="$ZIG_GLOBAL_CACHE_DIR/hello-addon/unwind-$hash.lib"
    if [ ! -f "$plain" ]; then
      command -v "$objcopy" >/dev/null 2>&1 ||
        die "$objcopy not found (Debian: apt-get install llvm); it takes libunwind's exports out"
      mkdir -p "$(dirname "$plain")"
      "$objcopy" --remove-section=.drectve "$t" "$plain.$$"
      mv -f "$plain.$$" "$plain"
    fi
    cmd[$i]="$plain"
  fi
done

[ "$verbose" -eq 1 ] && echo "zig-cxx: $zig lld-link ${cmd[*]:1} ${lld[*]}" >&2
exec "$zig" lld-link "${cmd[@]:1}" "${lld[@]}"
