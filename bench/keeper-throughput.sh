#!/usr/bin/env bash
# Throughput of terminal output through the session keeper with one attached
# viewer, through tmux with one attached client, and through a bare
# pseudo-terminal; then the idle memory of one keeper beside one tmux server.
#
# usage: bench/keeper-throughput.sh [--build DIR] [--mib N] [--runs N]
#   --build DIR  build directory holding bin/nuvik-keeper and bin/nuvik-keeper-bench (default: build)
#   --mib N      size of the generated stream in MiB (default 256)
#   --runs N     runs of each kind; the best is kept (default 1)
#
# The stream (text, SGR colours, cursor motion, redraws, progress lines) is
# generated deterministically. Each kind runs `cat STREAM` in a 120x40
# terminal; the time runs from starting the stream to the end of what the
# viewer (keeper), the client (tmux) or the reader (bare) receives. As root,
# set NUVIK_BENCH_RT_READER=1 (the default here when root) to run the reader
# at real-time priority: the keeper drops a viewer that falls 64 KiB behind,
# and on a busy machine a descheduled reader otherwise ends the keeper run.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build
mib=256
runs=1
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --mib) mib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) sed -n '6,9p' "$0" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
keeper=$build/bin/nuvik-keeper
helper=$build/bin/nuvik-keeper-bench
for f in "$keeper" "$helper"; do
  [ -x "$f" ] || { echo "missing $f (build the nuvik-keeper and nuvik-keeper-bench targets)" >&2; exit 1; }
done
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
if [ "$(id -u)" = 0 ]; then export NUVIK_BENCH_RT_READER=${NUVIK_BENCH_RT_READER-1}; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/keeper-bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for s in "$work"/tmux-*.sock; do [ -S "$s" ] && tmux -S "$s" kill-server 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)  ($(nproc) CPUs)"
stream=$work/stream
"$helper" gen "$mib" "$stream"
echo "stream: $mib MiB ($(stat -c %s "$stream") bytes)"

# best MiB/s over the runs of one kind; every run is printed
best=
measure() {
  local kind=$1; shift
  local run out bytes seconds received rate
  best=0
  for run in $(seq "$runs"); do
    local complete=0
    for attempt in 1 2 3 4 5; do
      out=$("$helper" "$@")
      read -r bytes seconds received <<<"$out"
      if [ "$kind" = keeper ] && [ "$received" -lt "$bytes" ]; then
        echo "  $kind run $run: viewer dropped by the keeper after $received bytes; again" >&2
        continue
      fi
      complete=1
      break
    done
    [ "$complete" = 1 ] || { echo "  $kind run $run: no complete run"; continue; }
    rate=$(awk -v b="$bytes" -v s="$seconds" 'BEGIN { printf "%.1f", b / 1048576 / s }')
    printf '  %-6s run %d: %8.3f s  %8.1f MiB/s  (received %d bytes)\n' "$kind" "$run" "$seconds" "$rate" "$received"
    best=$(awk -v a="$best" -v b="$rate" 'BEGIN { print (b > a ? b : a) }')
  done
}

echo "throughput (cat of the stream in a 120x40 terminal):"
measure keeper keeper "$keeper" "$stream" "$work"; keeper_rate=$best
measure tmux tmux "$stream" "$work/tmux-throughput.sock"; tmux_rate=$best
measure bare bare "$stream"; bare_rate=$best
echo
printf 'keeper %8.1f MiB/s\ntmux   %8.1f MiB/s\nbare   %8.1f MiB/s\n' "$keeper_rate" "$tmux_rate" "$bare_rate"
awk -v k="$keeper_rate" -v t="$tmux_rate" -v b="$bare_rate" \
  'BEGIN { if (k == 0 || t == 0 || b == 0) print "ratios: not available (a kind had no complete run)";
           else printf "keeper/tmux %.2f   keeper/bare %.2f\n", k / t, k / b }'
if [ -x "$build/bin/nuvik-keeper-emulator-feed" ]; then
  read -r _ seconds rate <<<"$("$build/bin/nuvik-keeper-emulator-feed" "$stream")"
  echo "emulator alone (no terminal, no viewer): $rate MiB/s, the ceiling of the keeper"
fi
echo "load average after throughput: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- idle memory ----
rollup() { awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } END { printf "RSS %6d kB  PSS %6d kB", r, p }' "/proc/$1/smaps_rollup"; }
wait_for() { for _ in $(seq 600); do [ -e "$1" ] && return 0; sleep 0.1; done; echo "timed out waiting for $1" >&2; return 1; }

home=$work/home; mkdir -m 700 "$home"
kdir=$work/keeper-idle; mkdir -m 700 "$kdir"
cd "$kdir"
env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$keeper" --shell </dev/null >/dev/null 2>&1 &
kpid=$!; pids+=("$kpid")
cd - >/dev/null
tsock=$work/tmux-idle.sock
env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=xterm-256color SHELL=/bin/bash \
  tmux -S "$tsock" -f /dev/null new-session -d -x 120 -y 40 /bin/bash --noprofile --norc
tpid=$(tmux -S "$tsock" display-message -p '#{pid}')
wait_for "$kdir/rezoze.v1"
[ "$(readlink "/proc/$kpid/exe")" = "$(readlink -f "$keeper")" ] || { echo "pid $kpid is not the keeper" >&2; exit 1; }
sleep 3
echo
echo "idle memory, fresh sessions (3 s idle):"
echo "  keeper      (pid $kpid): $(rollup "$kpid")"
echo "  tmux server (pid $tpid): $(rollup "$tpid")"

# Both after the same 16 MiB of output, then idle (the keeper gives blank
# memory back about a second after activity).
small=$work/stream-16
head -c $((16 << 20)) "$stream" >"$small"
"$helper" type "$kdir/rezoze.v1" "cat $small; printf '\\033[0m\\033[2J'; clear; touch $work/keeper-done"$'\r'
tmux -S "$tsock" send-keys "cat $small; printf '\\033[0m\\033[2J'; clear; touch $work/tmux-done" Enter
wait_for "$work/keeper-done"
wait_for "$work/tmux-done"
sleep 3
echo "idle memory after 16 MiB of output and a clear (3 s idle):"
echo "  keeper      (pid $kpid): $(rollup "$kpid")"
echo "  tmux server (pid $tpid): $(rollup "$tpid")"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
