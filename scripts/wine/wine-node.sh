#!/usr/bin/env bash
# Run the Windows node.exe under Wine: scripts/wine/wine-node.sh [NODE ARGS...]
# Exits with node's exit status (124 if it timed out, 125 if it was ended
# after writing its test totals). Relative paths work:
# Wine maps the Unix cwd to Z:\..., and Unix absolute paths resolve on Z:.
# The Unix environment reaches the Windows process (PATH excepted: Wine sets
# its own), so e.g. FOO=bar scripts/wine/wine-node.sh -p process.env.FOO prints bar.
#
# node.exe runs as a copy named hostnode.exe in a dir without node.exe, so
# an addon's "node.exe" imports resolve only through its delay-load hook.
# Node under Wine cannot write to a Unix pipe, so its output goes to files
# that are streamed to this script's stdout.
# Env:
#   HELLO_WINE_TIMEOUT=SECS   kill node after SECS (default 1800)
#   HELLO_WINE_SPLIT_STDERR=1 send node's stderr to our stderr, not stdout
#   HELLO_WINE_KILL=1         kill the wineserver when node exits
#   HELLO_WINE_HANG_REPORT=FILE  where the report on a run that seems stuck
#                             goes (default: stderr)
#   HELLO_WINE_DONE_FILE=FILE the run's TAP file (Unix path): once it holds the
#                             totals, node is ended HELLO_WINE_AFTER_DONE
#                             seconds later (default 120), exit status 125
#   plus those of fetch-node-win.sh and wine-env.sh
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
die() { echo "wine-node: error: $*" >&2; exit 1; }

node_exe="$("$here/fetch-node-win.sh")" || die "could not get the Windows node.exe"
# shellcheck source=wine-env.sh
source "$here/wine-env.sh" --prefix || die "could not prepare the Wine prefix"

host_dir="$(dirname "$node_exe")/host"
host_exe="$host_dir/hostnode.exe"
if ! cmp -s "$node_exe" "$host_exe"; then
  mkdir -p "$host_dir"
  cp "$node_exe" "$host_exe.part.$$"
  mv -f "$host_exe.part.$$" "$host_exe"
fi

tmp="$(mktemp -d "${TMPDIR:-/tmp}/wine-node.XXXXXX")"
out="$tmp/stdout"
err="$out"
[ -n "${HELLO_WINE_SPLIT_STDERR:-}" ] && err="$tmp/stderr"
: >"$out"
: >"$err"

pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${HELLO_WINE_KILL:-}" ] && hello_wine_stop
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

limit="${HELLO_WINE_TIMEOUT:-1800}"
timeout -k 15 "$limit" \
  "$HELLO_WINE" "$host_exe" "$@" </dev/null >>"$out" 2>>"$err" &
wpid=$!
pids+=("$wpid")

# What runs in the prefix, and where each of its threads waits: for a run
# that seems stuck, to stderr or HELLO_WINE_HANG_REPORT.
hang_report() {
  {
    echo "wine-node: $1"
    echo "wine-node: the processes of the prefix, Wine's own programs left out, and their threads:"
    hello_wine_processes | grep -vF 'C:\windows\'
    # A frame a line (its function, else its offset, and its module); threads
    # of a process with the same frames once.
    printf 'bt all\nquit\n' | timeout 120 winedbg 2>&1 | awk '
      function flush() {
        if (proc == "") return
        key = proc SUBSEP frames
        if (!(key in count)) { order[++n] = key; head[key] = proc; body[key] = frames }
        count[key]++
        ids[key] = ids[key] " " tid
        proc = ""
      }
      /^Backtracing for thread/ {
        flush()
        if ($0 ~ /\(C:\\windows\\(system32|syswow64)\\/) next
        tid = $4
        proc = $0
        sub(/^Backtracing for thread [0-9a-f]+ in /, "", proc)
        sub(/:$/, "", proc)
        frames = ""
        next
      }
      proc != "" && /^(=>| ) *[0-9]+ 0x/ {
        line = $0
        sub(/^=>/, "  ", line)
        split(line, w, " ")
        if (w[3] == "in") { frames = frames "  " w[1] " " w[4] w[5] "\n"; next }
        fn = w[3]
        sub(/\(.*/, "", fn)
        mod = ""
        if (match(line, / in [^ ]+ \(/)) mod = " in " substr(line, RSTART + 4, RLENGTH - 6)
        frames = frames "  " w[1] " " fn mod "\n"
      }
      END {
        flush()
        for (i = 1; i <= n; i++) {
          k = order[i]
          printf "%s, thread(s)%s:\n%s", head[k], ids[k], body[k]
        }
      }'
  } >>"${HELLO_WINE_HANG_REPORT:-/dev/stderr}" 2>&1
}

# True once node has ended, false if it still runs after $1 seconds.
ends_within() {
  timeout "$1" tail -s 1 --pid="$wpid" -f /dev/null >/dev/null 2>&1
}

# A run still going shortly before its time is up is most likely stuck.
warn=$((limit > 120 ? limit - 60 : limit / 2))
(
  ends_within "$warn" ||
    hang_report "node still runs after ${warn}s (killed at ${limit}s): $*"
) </dev/null &
pids+=("$!")

# A test runner that has written its totals (TAP's last line) has nothing left
# to do: one still there a while later is stuck in its own exit. It is
# reported and ended, and the run exits with 125.
after_done="${HELLO_WINE_AFTER_DONE:-120}"
if [ -n "${HELLO_WINE_DONE_FILE:-}" ]; then
  (
    while kill -0 "$wpid" 2>/dev/null; do
      if grep -q '^# duration_ms ' "$HELLO_WINE_DONE_FILE" 2>/dev/null; then
        ends_within "$after_done" && exit 0
        hang_report "node still runs ${after_done}s after writing its totals, and is ended: $*"
        : >"$tmp/ended-after-done"
        kill "$wpid" 2>/dev/null
        exit 0
      fi
      sleep 2
    done
  ) </dev/null &
  pids+=("$!")
fi

tail -n +1 -s 0.2 --pid="$wpid" -f "$out" &
pids+=("$!")
tail_pids=("$!")
if [ "$err" != "$out" ]; then
  tail -n +1 -s 0.2 --pid="$wpid" -f "$err" >&2 &
  pids+=("$!")
  tail_pids+=("$!")
fi

rc=0
wait "$wpid" || rc=$?
# tail drains what is left once the process is gone.
for p in "${tail_pids[@]}"; do wait "$p" || true; done
pids=()
if [ -e "$tmp/ended-after-done" ]; then
  echo "wine-node: node was ended ${after_done}s after writing its totals" >&2
  rc=125
elif [ "$rc" -eq 124 ]; then
  echo "wine-node: error: node timed out after ${limit}s" >&2
  # Its Windows children outlive the killed loader; only the server ends them.
  hello_wine_stop
fi
exit "$rc"
