#!/usr/bin/env bash
# Smoke test of the ARM64 Windows module where no ARM64 Windows machine is:
# Debian's arm64 Wine under qemu-user runs our own Node-API host
# (test/native/napi_host/napi_host.cpp, built by scripts/build-zig.sh aarch64), which
# loads the module, lists its exports and calls several of them; the host
# without napi_create_double must see that call fail and the rest answer; the
# companion module (hello-apps.napi.node beside it) must register.
#   scripts/smoke-arm64.sh [MODULE]   (default: the ARM64 prebuild)
# Prints each host's output and its time; exits non-zero on any difference.
#
# Wine for arm64 is fetched once into $HELLO_CACHE/wine-arm64 with apt-get
# against arm64 package lists of a private apt state (the system's dpkg and apt
# state are left alone) and unpacked with dpkg -x; qemu-aarch64 (Debian's
# qemu-user) runs it, and two small scripts in the unpacked tree start Wine's
# server and each new Wine process under qemu.
# Env: HELLO_CACHE, HELLO_WINEPREFIX_ARM64 (default
#      $HELLO_CACHE/wineprefix-arm64), HELLO_SMOKE_TIMEOUT (seconds a host may
#      run, default 300), HELLO_APT_TIMEOUT (seconds for each apt call, 600).
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
die() { echo "smoke-arm64: error: $*" >&2; exit 1; }
note() { echo "smoke-arm64: $*"; }

module="$(realpath -m "${1:-prebuilds/win32-arm64/hello-addon.napi.node}")"
programs="$repo/build-zig-aarch64/Release"
[ -f "$module" ] || die "no module at $module (build it with: bash scripts/build-zig.sh aarch64)"
for p in napi_host.exe napi_host_lacking.exe; do
  [ -f "$programs/$p" ] || die "no $programs/$p (build it with: bash scripts/build-zig.sh aarch64)"
done
for tool in qemu-aarch64 apt-get dpkg flock timeout; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool not found (Debian: apt-get install qemu-user)"
done

cache="${HELLO_CACHE:-${HOME:-/tmp}/.cache/hello-addon}"
apt_timeout="${HELLO_APT_TIMEOUT:-600}"
state="$cache/apt-arm64"
root="$cache/wine-arm64"
t_start=$(date +%s)

# Wine for arm64, unpacked once.
if [ ! -f "$root/.hello-addon-ready" ]; then
  mkdir -p "$cache"
  exec 9>"$cache/.wine-arm64.lock"
  flock -w 900 9 || die "timed out waiting for another fetch of arm64 Wine"
  if [ ! -f "$root/.hello-addon-ready" ]; then
    note "fetching Debian's arm64 Wine into $root"
    mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/sources" "$state/preferences"
    : >"$state/status"
    sources=(/etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list)
    rm -f "$state/sources/"*
    for s in "${sources[@]}" /etc/apt/sources.list; do
      [ -f "$s" ] && cp "$s" "$state/sources/"
    done
    [ -f "$state/sources/sources.list" ] && mv "$state/sources/sources.list" "$state/sources/main.list"
    cat >"$state/apt.conf" <<EOF
APT::Architecture "arm64";
APT::Architectures { "arm64"; };
APT::Sandbox::User "root";
Dir::State "$state";
Dir::State::Lists "$state/lists";
Dir::State::status "$state/status";
Dir::Cache "$state/cache";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$state/sources";
Dir::Etc::Preferences "/dev/null";
Dir::Etc::PreferencesParts "$state/preferences";
EOF
    export APT_CONFIG="$state/apt.conf"
    timeout "$apt_timeout" apt-get -qq update </dev/null || die "apt-get update of the arm64 lists failed"
    debs="$(mktemp -d "$cache/.wine-arm64.XXXXXX")"
    trap 'rm -rf "$debs"' EXIT
    # What the loader, ntdll and the server link; the rest of Wine's libraries
    # are optional and this run needs none of them.
    (cd "$debs" && timeout "$apt_timeout" apt-get -qq download wine64 libwine libc6 libgcc-s1 libunwind8 liblzma5 </dev/null) ||
      die "apt-get download of arm64 Wine failed"
    unset APT_CONFIG
    rm -rf "$root"
    for deb in "$debs"/*.deb; do dpkg -x "$deb" "$root"; done
    rm -rf "$debs"
    trap - EXIT
    [ -x "$root/usr/lib/wine/wine64" ] && [ -x "$root/usr/lib/wine/wineserver64" ] ||
      die "the arm64 Wine packages lack their loader or server"
    # Wine starts its server and every new process from its own directory: the
    # server script there would start the host's server, and the preloader
    # that Wine tries first is not packaged. Both now go through qemu.
    cat >"$root/usr/lib/wine/wineserver" <<EOF
#!/bin/sh
exec qemu-aarch64 -L "$root" "$root/usr/lib/wine/wineserver64" "\$@"
EOF
    cat >"$root/usr/lib/wine/wine64-preloader" <<EOF
#!/bin/sh
# Wine starts each process as: wine64-preloader LOADER ARGS...
loader="\$1"
shift
WINELOADERNOEXEC=1 exec qemu-aarch64 -L "$root" "\$loader" "\$@"
EOF
    chmod +x "$root/usr/lib/wine/wineserver" "$root/usr/lib/wine/wine64-preloader"
    echo ready >"$root/.hello-addon-ready"
  fi
  exec 9>&-
fi

export WINEPREFIX="${HELLO_WINEPREFIX_ARM64:-$cache/wineprefix-arm64}"
export WINEARCH=win64 WINEDEBUG="${HELLO_WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
wine=("$root/usr/lib/wine/wine64-preloader" "$root/usr/lib/wine/wine64")
server="$root/usr/lib/wine/wineserver"
smoke_timeout="${HELLO_SMOKE_TIMEOUT:-300}"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/smoke-arm64.XXXXXX")"
cleanup() {
  timeout 30 "$server" -k >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

if [ ! -f "$WINEPREFIX/.hello-addon-ready" ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
  note "creating the ARM64 Wine prefix $WINEPREFIX"
  t0=$(date +%s)
  {
    timeout -k 10 600 "${wine[@]}" wineboot.exe -i &&
      timeout -k 10 300 "$server" -w &&
      timeout -k 10 120 "${wine[@]}" reg add 'HKCU\Software\Wine' /v Version /d win10 /f &&
      timeout -k 10 300 "$server" -w
  } </dev/null >"$WINEPREFIX.setup.log" 2>&1 || {
    tail -n 20 "$WINEPREFIX.setup.log" >&2
    die "ARM64 prefix setup failed (log: $WINEPREFIX.setup.log)"
  }
  echo win10 >"$WINEPREFIX/.hello-addon-ready"
  note "prefix ready in $(($(date +%s) - t0))s"
fi

winpath() { local p; p="$(realpath -m -- "$1")"; printf 'Z:%s\n' "${p//\//\\}"; }
machine="$(od -An -tx1 -j "$(($(od -An -tu4 -j 60 -N 4 "$module") + 4))" -N 2 "$module" | tr -d ' \n')"
[ "$machine" = 64aa ] || die "$module is not an ARM64 module (machine bytes $machine)"

exports='runInstallAsyncWorker,runUninstallAsyncWorker,getDiskCapacity,getDeviceId,getAppVersion,getMultiAppInfo,getAllAppList,getAppsFolderInfo,getProductName,startApp,initLogger,setComposition'
failed=0
# Runs a host; its output (Wine's own notes dropped) must match the patterns,
# line by line.
run_host() {
  local program="$1" out="$tmp/$1.out" rc=0 t0 expected
  shift
  local -a patterns=()
  while [ "$1" != -- ]; do patterns+=("$1"); shift; done
  shift
  t0=$(date +%s)
  (cd "$programs" && timeout -k 10 "$smoke_timeout" "${wine[@]}" "$program" "$(winpath "$module")" "$@") \
    </dev/null >"$out.raw" 2>&1 || rc=$?
  tr -d '\r' <"$out.raw" | grep -vE 'FreeType|TrueType|2\.0\.5|freetype\.org|could not open working directory' >"$out" || true
  note "$program ran $(($(date +%s) - t0))s, exit status $rc:"
  sed 's/^/  /' "$out"
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "smoke-arm64: $program did not end within ${smoke_timeout}s" >&2
    failed=1
    return
  fi
  [ "$rc" -eq 0 ] || { echo "smoke-arm64: $program exited with status $rc" >&2; failed=1; }
  mapfile -t lines <"$out"
  if [ "${#lines[@]}" -ne "${#patterns[@]}" ]; then
    echo "smoke-arm64: $program printed ${#lines[@]} lines, ${#patterns[@]} expected" >&2
    failed=1
    return
  fi
  for i in "${!patterns[@]}"; do
    expected="${patterns[$i]}"
    [[ "${lines[$i]}" =~ ^${expected}$ ]] || {
      echo "smoke-arm64: $program line $((i + 1)): '${lines[$i]}' does not match '$expected'" >&2
      failed=1
    }
  done
}

id='"[0-9a-f-]+"'
run_host napi_host.exe \
  "module Hello exports: $exports" \
  "getDeviceId -> $id" \
  'getDiskCapacity -> [0-9]+' \
  'getAppVersion threw TypeError: A string was expected' \
  'getAppVersion -> ""' \
  'getAllAppList -> \[.*\]' \
  'initLogger -> null' \
  'callback\("commonFunc",3,".*enter GetDiskCapacity:diskPath=C:\\"\)' \
  'getDiskCapacity -> [0-9]+' \
  done -- \
  getDeviceId 'getDiskCapacity:"C:\"' getAppVersion:1 'getAppVersion:"NoSuchApp":""' getAllAppList \
  initLogger:function 'getDiskCapacity:"C:\"'
run_host napi_host_lacking.exe \
  "module Hello exports: $exports" \
  "getDeviceId -> $id" \
  'getDiskCapacity threw Error: the host does not provide the Node-API function napi_create_double' \
  'getAppVersion threw TypeError: A string was expected' \
  "getDeviceId -> $id" \
  done -- \
  getDeviceId 'getDiskCapacity:"C:\"' getAppVersion:1 getDeviceId

# The companion module registers under its own name.
module="$(dirname "$module")/hello-apps.napi.node"
[ -f "$module" ] || die "no companion module at $module"
run_host napi_host.exe \
  'module HelloApps exports: subscribe,unsubscribe,listApps,promiseForms,attachLogBridge,promiseThreads,runInstaller,runUninstaller' \
  done --

note "whole run $(($(date +%s) - t_start))s"
[ "$failed" -eq 0 ] || die "the ARM64 smoke test failed"
note "passed"
