#!/bin/bash
# GET /api/state for a signed-in browser while the server is hosted with 64 players and 400
# missions, against nginx serving a static file of the same bytes, in the same run: requests per
# second and the 99th percentile latency at 1 and 16 connections (wrk, one thread). Then the
# unchanged poll: each side asked with If-None-Match of its current ETag, so both answer 304.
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

# port connections [header] -> "requests/s p99_ms"
measure() {
  wrk -t1 -c"$2" -d"${secs}s" --latency -H "Cookie: $cookie" ${3:+-H "$3"} "http://127.0.0.1:$1/api/state" | awk '
    /^Requests\/sec/ { rps = $2 }
    $1 == "99%" { v = $2; ms = v + 0
                  if (v ~ /us$/) ms /= 1000; else if (v ~ /ms$/) ms += 0; else if (v ~ /s$/) ms *= 1000
                  p99 = ms }
    END { printf "%s %.2f\n", rps, p99 }'
}

# port -> the ETag of its state answer now
etag() { curl -sf -o /dev/null -D - -H "Cookie: $cookie" "http://127.0.0.1:$1/api/state" | sed -n 's/^[Ee][Tt][Aa][Gg]: *\([^\r]*\).*/\1/p'; }
# port etag -> the status of a poll with that ETag
status_with() { curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" -H "If-None-Match: $2" "http://127.0.0.1:$1/api/state"; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc), state answer: $(wc -c < "$tmp/www/api/state") bytes"
printf '%-9s %5s %12s %10s %12s %10s %7s\n' poll conns tolvane_rps p99_ms nginx_rps p99_ms ratio
for kind in full unchanged; do
  for conns in 1 16; do
    th= nh=
    if [ "$kind" = unchanged ]; then
      te=$(etag "$tport"); ne=$(etag "$nport")
      [ "$(status_with "$tport" "$te")" = 304 ] && [ "$(status_with "$nport" "$ne")" = 304 ] || { echo "no 304 for an unchanged poll"; exit 1; }
      th="If-None-Match: $te"; nh="If-None-Match: $ne"
    fi
    # Alternate the order so that a change of machine load hits both alike.
    read -r t1 tl1 <<< "$(measure "$tport" "$conns" "$th")"
    read -r n1 nl1 <<< "$(measure "$nport" "$conns" "$nh")"
    read -r n2 nl2 <<< "$(measure "$nport" "$conns" "$nh")"
    read -r t2 tl2 <<< "$(measure "$tport" "$conns" "$th")"
    # The state must not have moved meanwhile, or some of those answers were whole ones.
    if [ "$kind" = unchanged ] && [ "$(status_with "$tport" "$te")" != 304 ]; then echo "(the state changed during the run)"; fi
    awk -v k="$kind" -v c="$conns" -v t1="$t1" -v t2="$t2" -v n1="$n1" -v n2="$n2" -v tl1="$tl1" -v tl2="$tl2" -v nl1="$nl1" -v nl2="$nl2" 'BEGIN {
      t = (t1 + t2) / 2; n = (n1 + n2) / 2
      printf "%-9s %5d %12.0f %10.2f %12.0f %10.2f %7.2f\n", k, c, t, (tl1 + tl2) / 2, n, (nl1 + nl2) / 2, (n > 0 ? t / n : 0) }'
  done
done
