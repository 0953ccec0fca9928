#!/bin/bash
# GET /api/state for a signed-in browser while the server is hosted with 64 players and 400
# missions, against nginx serving a static file of the same bytes, in the same run: requests per
# second and the 99th percentile latency at 1 and 16 connections (wrk, one thread).
#
#   cmake --preset release && cmake --build --preset release --target tolvane jo-sim
#   bench/state_vs_nginx.sh [build] [seconds]
set -eu

build=${1:-build}
secs=${2:-5}
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/bench/hosted.sh"
trap bench_stop EXIT INT TERM

hosted_start "$build/tolvane" "$build/jo-sim" off

# nginx with the state answer of this moment as a file.
nport=$(free_port)
mkdir -p "$tmp/www/api"
state > "$tmp/www/api/state"
nginx_serve "$nport" /api/state \
  'location = /api/state { default_type "application/json; charset=utf-8"; add_header Cache-Control no-store; }'

# port connections -> "requests/s p99_ms"
measure() {
  wrk -t1 -c"$2" -d"${secs}s" --latency -H "Cookie: $cookie" "http://127.0.0.1:$1/api/state" | awk '
    /^Requests\/sec/ { rps = $2 }
    $1 == "99%" { v = $2; ms = v + 0
                  if (v ~ /us$/) ms /= 1000; else if (v ~ /ms$/) ms += 0; else if (v ~ /s$/) ms *= 1000
                  p99 = ms }
    END { printf "%s %.2f\n", rps, p99 }'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc), state answer: $(wc -c < "$tmp/www/api/state") bytes"
printf '%5s %12s %10s %12s %10s %7s\n' conns tolvane_rps p99_ms nginx_rps p99_ms ratio
for conns in 1 16; do
  # Alternate the order so that a change of machine load hits both alike.
  read -r t1 tl1 <<< "$(measure "$tport" "$conns")"
  read -r n1 nl1 <<< "$(measure "$nport" "$conns")"
  read -r n2 nl2 <<< "$(measure "$nport" "$conns")"
  read -r t2 tl2 <<< "$(measure "$tport" "$conns")"
  awk -v c="$conns" -v t1="$t1" -v t2="$t2" -v n1="$n1" -v n2="$n2" -v tl1="$tl1" -v tl2="$tl2" -v nl1="$nl1" -v nl2="$nl2" 'BEGIN {
    t = (t1 + t2) / 2; n = (n1 + n2) / 2
    printf "%5d %12.0f %10.2f %12.0f %10.2f %7.2f\n", c, t, (tl1 + tl2) / 2, n, (nl1 + nl2) / 2, (n > 0 ? t / n : 0) }'
done
