# shellcheck shell=bash
# Source this to get a headless, prompt-free 64-bit Wine prefix reporting
# Windows 10, created on first use:
#   source scripts/wine-env.sh
# It leaves shell options alone, so it is safe in an interactive shell; on
# failure it prints why and returns non-zero.
# Env (all optional):
#   HELLO_CACHE          cache root (default: $HOME/.cache/hello-addon)
#   HELLO_WINEPREFIX     prefix dir (default: $HELLO_CACHE/wineprefix-win64)
#   HELLO_WINEDEBUG      WINEDEBUG value (default: -all)
#   HELLO_WINE_DISPLAY=1 keep DISPLAY (default: unset it, Wine runs headless)
#   HELLO_WINEBOOT_TIMEOUT seconds for prefix creation (default 300)
# Defines: hello_winpath PATH  (Unix path -> Windows path via the Z: drive)
#          hello_wine_stop     (kill the prefix's wineserver and processes)

hello_wine_setup() {
  local cache="${HELLO_CACHE:-${HOME:-/tmp}/.cache/hello-addon}"
  export WINEPREFIX="${HELLO_WINEPREFIX:-$cache/wineprefix-win64}"
  export WINEARCH=win64
  export WINEDEBUG="${HELLO_WINEDEBUG:--all}"
  # No mono/gecko install prompts, no desktop menu entries.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  if [ -z "${HELLO_WINE_DISPLAY:-}" ]; then
    # A dead or missing X server must not block or fail Wine.
    unset DISPLAY WAYLAND_DISPLAY
  fi
  # Debian's `wine` starts the 32-bit loader once wine32 is installed, and a
  # 64-bit prefix made before that cannot serve it: 64-bit runs name the
  # 64-bit loader, which wine64 installs, and tell Wine to keep using it.
  if [ -z "${HELLO_WINE:-}" ]; then
    HELLO_WINE=wine
    [ -x /usr/lib/wine/wine64 ] && HELLO_WINE=/usr/lib/wine/wine64
  fi
  export WINELOADER="$HELLO_WINE"

  local tool
  for tool in "$HELLO_WINE" wineserver timeout flock; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "wine-env: error: '$tool' not found (install Debian packages wine wine64)" >&2
      return 1
    fi
  done

  local ready="$WINEPREFIX/.hello-addon-ready"
  if [ -f "$ready" ] && [ -f "$WINEPREFIX/system.reg" ]; then
    return 0
  fi

  mkdir -p "$(dirname "$WINEPREFIX")" || return 1
  local log="$WINEPREFIX.setup.log"
  # Subshell: the lock fd and errexit stay out of the caller's shell.
  (
    set -eu
    exec 9>"$WINEPREFIX.lock"
    flock -w 900 9 || { echo "wine-env: error: timed out waiting for prefix lock" >&2; exit 1; }
    [ -f "$ready" ] && [ -f "$WINEPREFIX/system.reg" ] && exit 0
    echo "wine-env: creating Wine prefix $WINEPREFIX (log: $log)" >&2
    t0=$(date +%s)
    to="${HELLO_WINEBOOT_TIMEOUT:-300}"
    # Wine output goes to the log: Wine must never hold the caller's pipes.
    {
      timeout -k 10 "$to" "$HELLO_WINE" wineboot.exe -i &&
        timeout -k 10 "$to" wineserver -w &&
        timeout -k 10 60 "$HELLO_WINE" reg add 'HKCU\Software\Wine' /v Version /d win10 /f &&
        timeout -k 10 60 wineserver -w
    } </dev/null >"$log" 2>&1 || {
      echo "wine-env: error: prefix setup failed; last lines of $log:" >&2
      tail -n 20 "$log" >&2
      timeout 20 wineserver -k >/dev/null 2>&1 || true
      exit 1
    }
    grep -q '^"Version"="win10"' "$WINEPREFIX/user.reg" || {
      echo "wine-env: error: Windows version not set to win10 in $WINEPREFIX/user.reg" >&2
      exit 1
    }
    echo "win10" >"$ready"
    echo "wine-env: prefix ready in $(( $(date +%s) - t0 ))s" >&2
  )
}

hello_winpath() {
  # Wine maps / to Z: in every new prefix; avoid a slow winepath call.
  local p
  p="$(realpath -m -- "$1")" || return 1
  printf 'Z:%s\n' "${p//\//\\}"
}

hello_wine_stop() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
}

hello_wine_setup
