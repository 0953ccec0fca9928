# Sourced by the whole-program benchmark scripts: a temporary folder, free loopback ports,
# bounded waits, and nginx as our own child serving files from $tmp/www. bench_stop ends every
# process started here and removes the folder; the scripts call it on exit.

tmp=$(mktemp -d)
chmod 755 "$tmp"  # the nginx workers may run as another user
bench_pids=()

bench_stop() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_for TRIES COMMAND...: runs COMMAND every 0.1 s until it succeeds; false when it never did.
wait_for() {
  local tries=$1 i
  shift
  for i in $(seq 1 "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# nginx_serve PORT PROBE LOCATIONS: nginx on 127.0.0.1:PORT with $tmp/www as its root, the
# given location blocks and one worker per core; waits until PROBE (a path) answers.
nginx_serve() {
  local port=$1 probe=$2 locations=$3
  cat > "$tmp/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $tmp/nginx.pid;
error_log $tmp/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $tmp/cb; proxy_temp_path $tmp/px; fastcgi_temp_path $tmp/fc;
  uwsgi_temp_path $tmp/uw; scgi_temp_path $tmp/sc;
  server {
    listen 127.0.0.1:$port;
    root $tmp/www;
    $locations
  }
}
CONF
  nginx -p "$tmp" -c "$tmp/nginx.conf" &
  bench_pids+=($!)
  wait_for 100 curl -sf "http://127.0.0.1:$port$probe" -o /dev/null || { echo "nginx did not start:"; tail -n 3 "$tmp/nginx.err"; return 1; }
}
