#!/bin/bash
# Serves GET / and GET /api/ping from the Release program and from nginx (the same bytes, run
# as our own child on loopback with a temporary configuration) and measures both with wrk in
# the same run, at 1 and 16 connections. Prints requests per second and the ratio.
#
#   cmake --preset release && cmake --build --preset release --target tolvane
#   bench/http_vs_nginx.sh [build/tolvane] [seconds]
set -eu

prog=${1:-build/tolvane}
secs=${2:-5}
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/bench/common.sh"
trap bench_stop EXIT INT TERM

# The program, on a free port, with its own settings folder.
tport=$(free_port)
mkdir -p "$tmp/appdata/Tolvane"
printf '{"web_port": %s}\n' "$tport" > "$tmp/appdata/Tolvane/config.json"
APPDATA="$tmp/appdata" "$prog" --background > "$tmp/tvn.out" 2>&1 &
bench_pids+=($!)

# nginx with the page and the ping answer as files.
nport=$(free_port)
mkdir -p "$tmp/www/api"
cp "$src/web/index.html" "$tmp/www/index.html"
wait_for 100 curl -sf "http://127.0.0.1:$tport/api/ping" -o "$tmp/www/api/ping" || { echo "the program did not start:"; cat "$tmp/tvn.out"; exit 1; }
nginx_serve "$nport" /api/ping \
  'location = /api/ping { default_type "application/json; charset=utf-8"; }
    location = / { default_type "text/html; charset=utf-8"; try_files /index.html =404; }'

rate() {  # port path connections -> requests per second
  wrk -t1 -c"$3" -d"${secs}s" "http://127.0.0.1:$1$2" | awk '/^Requests\/sec/ {print $2}'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
printf '%-12s %5s %12s %12s %7s\n' path conns tolvane nginx ratio
for path in / /api/ping; do
  for conns in 1 16; do
    # Alternate the order so that a change of machine load hits both alike.
    t1=$(rate "$tport" "$path" "$conns")
    n1=$(rate "$nport" "$path" "$conns")
    n2=$(rate "$nport" "$path" "$conns")
    t2=$(rate "$tport" "$path" "$conns")
    awk -v p="$path" -v c="$conns" -v t1="$t1" -v t2="$t2" -v n1="$n1" -v n2="$n2" 'BEGIN {
      t = (t1 + t2) / 2; n = (n1 + n2) / 2;
      printf "%-12s %5d %12.0f %12.0f %7.2f\n", p, c, t, n, (n > 0 ? t / n : 0) }'
  done
done
