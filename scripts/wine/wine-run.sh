# shellcheck shell=bash
# What the Windows test and benchmark runs share; source it from a script:
#   source scripts/wine/wine-run.sh
#   hello_wine_prepare NAME   the Windows Node.js, the prefix and its desktop,
#                             the module (HELLO_ADDON_PATH); NAME prefixes notes
#   hello_wine_node ARGS...   node.exe in the prefix (scripts/wine/wine-node.sh)
#   hello_wine_own_prefix KEY in a subshell: a fresh copy of the prefix, a
#                             machine of its own, made current there with its
#                             desktop
#   hello_wine_cleanup        ends what runs in the prefix and in its copies;
#                             hello_wine_prepare makes it the EXIT trap
# A sourcing script that sets its own EXIT trap calls hello_wine_cleanup in it.
# Env: those of wine-env.sh (HELLO_ARCH picks the architecture), fetch-node-win.sh
# and wine-node.sh; HELLO_WIN_ADDON, the module's Unix path (default: the
# prebuild of HELLO_ARCH that npm run build:windows makes and npm pack ships);
# HELLO_WIN_PROGRAMS, the dir of the test programs (default: the module's own
# dir if it holds them, else the mingw build's of HELLO_ARCH: build-win/Release,
# build-win-ia32/Release for ia32), given to the tests as
# HELLO_PROGRAMS_DIR.

hello_wine_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

hello_die() { echo "$hello_wine_name: error: $*" >&2; exit 1; }
hello_note() { echo "$hello_wine_name: $*"; }

# Wine starts its desktop process on the first use of windows or of the shell
# (the Apps folder), from inside the process that needs it; started from a
# test or a benchmark, it keeps that process's output open and the runner
# waits for it forever. So it is started here, detached, and waited for; it
# ends with the server.
hello_wine_desktop() {
  # The prefix's own (64-bit) desktop, whatever the run's architecture. It is
  # there once it has set up the display, which it records under the volatile
  # HKLM\HARDWARE (a query does not start one): until then a test that needs
  # it would start another one itself.
  "$HELLO_WINE64" explorer.exe /desktop </dev/null >/dev/null 2>&1 &
  local t0=$SECONDS
  while [ $((SECONDS - t0)) -lt 30 ]; do
    "$HELLO_WINE64" reg query 'HKLM\HARDWARE\DEVICEMAP\VIDEO' </dev/null >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  hello_note "the desktop of $WINEPREFIX did not show up; going on without it"
}

hello_wine_cleanup() {
  local prefix
  for prefix in "$WINEPREFIX" "$WINEPREFIX"-own-*; do
    # No server in it is no error (and errexit must not end the trap).
    [ ! -d "$prefix" ] || WINEPREFIX="$prefix" timeout 30 wineserver -k >/dev/null 2>&1 || true
  done
}

hello_wine_prepare() {
  hello_wine_name="$1"
  local t0 node_exe addon
  t0=$(date +%s)
  node_exe="$("$hello_wine_here/fetch-node-win.sh")" || hello_die "could not get the Windows node.exe"
  hello_note "Windows node: $node_exe"
  # shellcheck source=wine-env.sh
  source "$hello_wine_here/wine-env.sh" --prefix || hello_die "could not prepare the Wine prefix"
  hello_note "Wine prefix: $WINEPREFIX ($(( $(date +%s) - t0 ))s to prepare)"
  addon="${HELLO_WIN_ADDON:-$HELLO_PREBUILD}"
  [ -f "$addon" ] || hello_die "no module at $addon (build it with: npm run build:windows)"
  HELLO_ADDON_PATH="$(hello_winpath "$addon")"
  export HELLO_ADDON_PATH
  # The test programs (registry_probe.exe, ...): beside the module when a
  # build keeps them there, else those of the mingw build of the architecture
  # (a host program loads a module of its own width only).
  local programs="${HELLO_WIN_PROGRAMS:-}" build=build-win
  [ "$HELLO_ARCH" = x64 ] || build="build-win-$HELLO_ARCH"
  if [ -z "$programs" ]; then
    programs="$(cd "$hello_wine_here/../.." && pwd)/$build/Release"
    [ -f "$(dirname "$addon")/registry_probe.exe" ] && programs="$(dirname "$addon")"
  fi
  HELLO_PROGRAMS_DIR="$(hello_winpath "$programs")"
  export HELLO_PROGRAMS_DIR
  # The package entry (index.js) loads the file HELLO_ADDON_PATH names too;
  # PREBUILDS_ONLY keeps it off the checkout's host build should that be unset.
  export PREBUILDS_ONLY=1
  trap hello_wine_cleanup EXIT
  hello_wine_desktop
}

hello_wine_node() {
  "$hello_wine_here/wine-node.sh" "$@"
}

hello_wine_own_prefix() {
  local from="$WINEPREFIX"
  export HELLO_WINEPREFIX="$from-own-$1" HELLO_WINEPREFIX_FROM="$from"
  # Made anew from the prefix each time, so that it holds the prefix's machine
  # and nothing an earlier run left in it.
  [ ! -d "$HELLO_WINEPREFIX" ] || { WINEPREFIX="$HELLO_WINEPREFIX" timeout 30 wineserver -k >/dev/null 2>&1 || true; }
  rm -rf "$HELLO_WINEPREFIX"
  # shellcheck source=wine-env.sh
  source "$hello_wine_here/wine-env.sh" --prefix || hello_die "could not prepare the Wine prefix $HELLO_WINEPREFIX"
  trap 'timeout 30 wineserver -k >/dev/null 2>&1 || true' EXIT
  hello_wine_desktop
}
