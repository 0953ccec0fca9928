#!/bin/bash
# Start to listening: the time from starting the Release program until its port accepts a
# connection, against nginx (our own child on loopback, `worker_processes auto`), in the same
# run, one start of each in turn. Prints the median and the spread of each side, the ratio of
# the medians, and how many shared libraries each program has mapped once it listens.
#
#   cmake --preset release && cmake --build --preset release --target tolvane
#   bench/start_vs_nginx.sh [build/tolvane] [starts of each]
set -eu

prog=${1:-build/tolvane}
runs=${2:-30}
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/bench/common.sh"
trap bench_stop EXIT INT TERM

tport=$(free_port)
nport=$(free_port)
mkdir -p "$tmp/appdata/Tolvane" "$tmp/www"
printf '{"web_port": %s}\n' "$tport" > "$tmp/appdata/Tolvane/config.json"
cp "$src/web/index.html" "$tmp/www/index.html"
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
  server { listen 127.0.0.1:$nport; root $tmp/www; }
}
CONF

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
# Each start is timed from just before the program is started until a connection to its port
# succeeds (tried every 0.2 ms, at most 5 s); then its libraries are counted from
# /proc/PID/maps and it is ended with SIGTERM and waited for (at most 5 s).
APPDATA="$tmp/appdata" TVN_GH_API=http://127.0.0.1:9 python3 - "$prog" "$tport" "$nport" "$tmp" "$runs" <<'PY'
import os, socket, statistics, subprocess, sys, time

prog, tport, nport, tmp, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
sides = {
    "tolvane": ([prog, "--background"], tport),
    "nginx": (["nginx", "-p", tmp, "-c", tmp + "/nginx.conf"], nport),
}

def libraries(pid):
    names = set()
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            parts = line.split()
            if len(parts) >= 6 and ".so" in os.path.basename(parts[5]):
                names.add(parts[5])
    return len(names)

def start(cmd, port):
    began = time.perf_counter()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = None
    while time.perf_counter() - began < 5:
        s = socket.socket()
        try:
            s.connect(("127.0.0.1", port))
            took = time.perf_counter() - began
            break
        except OSError:
            time.sleep(0.0002)
        finally:
            s.close()
    libs = libraries(child.pid)
    child.terminate()
    try:
        child.wait(timeout=5)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
    if took is None:
        sys.exit(f"{cmd[0]} did not listen on {port} within 5 s")
    return took * 1000, libs

times = {name: [] for name in sides}
libs = {}
for i in range(runs):
    # Alternate the order so that a change of machine load hits both alike.
    for name in (sides if i % 2 == 0 else reversed(list(sides))):
        ms, n = start(*sides[name])
        times[name].append(ms)
        libs[name] = n

print(f"{'program':<10} {'median':>9} {'min':>9} {'max':>9} {'libraries':>10}")
for name, t in times.items():
    print(f"{name:<10} {statistics.median(t):7.1f}ms {min(t):7.1f}ms {max(t):7.1f}ms {libs[name]:>10}")
print(f"ratio of the medians (tolvane / nginx): {statistics.median(times['tolvane']) / statistics.median(times['nginx']):.2f}")
PY
