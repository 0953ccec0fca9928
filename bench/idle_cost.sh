#!/bin/bash
# The whole program's cost while it sits beside a hosted server (64 players, 400 missions) with
# a browser-like poller asking for the state every 2 seconds the way the page does (with the
# revision of its last full answer, so an unchanged state costs a short answer): CPU seconds used
# over the window, as a share of one core, the peak resident memory, and the program's own
# memory (private and anonymous, from /proc/PID/smaps_rollup; the rest is shared library pages). With "on" every bot feature is on (the
# 4-second bot poll, greetings, commands, votes, filter, streaks, statistics); with "off" none.
#
#   cmake --preset release && cmake --build --preset release --target tolvane jo-sim
#   bench/idle_cost.sh [build] [seconds] [on|off]
set -eu

build=${1:-build}
secs=${2:-300}
bot=${3:-off}
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/bench/hosted.sh"
trap bench_stop EXIT INT TERM

hosted_start "$build/tolvane" "$build/jo-sim" "$bot"
sleep 5  # the fill's refresh and the first bot polls settle
c0=$(cpu_seconds "$tvn_pid")
t0=$(date +%s.%N)
polls=0
full=0
rev=
end=$(( $(date +%s) + secs ))
while [ "$(date +%s)" -lt "$end" ]; do
  answer=$(curl -sf -H "Cookie: $cookie" "http://127.0.0.1:$tport/api/state${rev:+?since=$rev}" || true)
  case "$answer" in
    *'"unchanged":true'*) ;;
    *) full=$((full + 1)); rev=$(printf '%s' "$answer" | python3 -c 'import json,sys; print(json.load(sys.stdin).get("rev", ""))' 2>/dev/null || true) ;;
  esac
  polls=$((polls + 1))
  sleep 2
done
t1=$(date +%s.%N)
c1=$(cpu_seconds "$tvn_pid")
kill -0 "$tvn_pid" || { echo "the program ended during the run"; exit 1; }
awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v polls="$polls" -v bot="$bot" \
    -v hwm="$(peak_rss_kb "$tvn_pid")" -v rss="$(rss_kb "$tvn_pid")" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" \
    -v full="$full" -v priv="$(private_kb "$tvn_pid")" -v anon="$(anon_kb "$tvn_pid")" 'BEGIN {
  wall = t1 - t0; cpu = c1 - c0
  printf "bot %s: %.0f s, %d state polls (%d full answers), load average %s\n", bot, wall, polls, full, load
  printf "CPU %.2f s = %.3f %% of one core; peak RSS %.1f MB, RSS at the end %.1f MB\n", cpu, 100 * cpu / wall, hwm / 1024, rss / 1024
  printf "own memory: private dirty %.1f MB, anonymous %.1f MB\n", priv / 1024, anon / 1024 }'
