# Sourced by the whole-program benchmarks: a hosted server as the page sees it on a busy night.
# The simulated game runs as JointOps.exe in a temporary game folder (64 players, no automatic
# life), the program is set up against it, signed in, and the rotation filled to 400 missions.
#
#   hosted_start PROGRAM SIMULATOR [BOT]   BOT "on" turns every bot feature on; else all off
#   afterwards: $tmp, $tport (the program's port), $cookie ("tvn=..."), $tvn_pid, $sim_pid
# Everything listens on 127.0.0.1 only; bench_stop (common.sh) ends both processes.

. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
tvn_pid=
sim_pid=

state() { curl -sf -H "Cookie: $cookie" "http://127.0.0.1:$tport/api/state"; }
post() { curl -sf -H 'X-TVN: 1' -H 'Content-Type: application/json' -H "Cookie: ${cookie:-}" -d "$2" "http://127.0.0.1:$tport$1"; }

hosted_start() {
  local prog=$1 sim=$2 bot=${3:-off}
  local game=$tmp/game rport maps i
  rport=$(free_port)
  tport=$(free_port)
  mkdir -p "$game" "$tmp/appdata/Tolvane"
  ln -s "$(readlink -f "$sim")" "$game/JointOps.exe"
  printf 'game_name = "Bench"\r\nmpmaxplayers = 64\r\nremote_admin_port = %s\r\n' "$rport" > "$game/game.cfg"
  printf 'admin\tbench-pass1\tFF\r\n' > "$game/admin.cfg"
  # 400 loadable maps; the simulator starts with the first twelve, the fill adds the rest.
  maps=
  for i in $(seq 1 400); do
    printf 'map\n' > "$game/Bench_Map_$i.bms"
    maps="$maps${maps:+,}\"Bench_Map_$i.bms\""
  done
  local on=false
  [ "$bot" = on ] && on=true
  cat > "$tmp/appdata/Tolvane/config.json" <<CONF
{"jo_dir": "$game", "rat_host": "127.0.0.1", "rat_port": $rport, "rat_user": "admin",
 "setup_done": true, "web_port": $tport, "rotation": [$maps],
 "bot": {"welcome": $on, "welcome_text": "Welcome {name}", "commands": $on, "rules": ["Play fair"],
         "voting": $on, "vote_percent": 60, "filter": $on, "words": ["darn"], "filter_kick": 3,
         "streaks": $on, "streak_steps": "5,10", "stats": $on}}
CONF
  (cd "$game" && exec ./JointOps.exe /w /serveonly --no-life --players 64 --menu-seconds 0 > "$tmp/sim.out" 2>&1) &
  sim_pid=$!
  bench_pids+=("$sim_pid")
  wait_for 100 grep -q "listening on" "$tmp/sim.out" || { echo "the simulator did not start:"; cat "$tmp/sim.out"; return 1; }
  # The add-on release check goes to a closed loopback port, never out.
  APPDATA="$tmp/appdata" TVN_RAT_SPEED=0.01 TVN_GH_API=http://127.0.0.1:9 "$prog" --background > "$tmp/tvn.out" 2>&1 &
  tvn_pid=$!
  bench_pids+=("$tvn_pid")
  wait_for 100 curl -sf "http://127.0.0.1:$tport/api/ping" -o /dev/null || { echo "the program did not start:"; cat "$tmp/tvn.out"; return 1; }
  cookie=$(curl -sf -D - -o /dev/null -H 'X-TVN: 1' -H 'Content-Type: application/json' \
             -d '{"password":"bench-pass1"}' "http://127.0.0.1:$tport/api/login" |
           sed -n 's/^[Ss]et-[Cc]ookie: \(tvn=[^;]*\).*/\1/p')
  [ -n "$cookie" ] || { echo "the sign-in failed"; return 1; }
  post /api/action '{"action":"fill","args":{"shuffle":false}}' > /dev/null || { echo "the fill was refused"; return 1; }
  full() { state | python3 -c 'import json,sys; s=json.load(sys.stdin); g=s["state"]
sys.exit(0 if s["job"]["current"] == "" and not s["job"]["queued"] and len(g["missions"]) >= 400 and len(g["players"]) >= 64 else 1)'; }
  wait_for 600 full || { echo "the server never showed 64 players and 400 missions:"; state | python3 -c 'import json,sys; s=json.load(sys.stdin); print(s["job"], len(s["state"]["missions"]), len(s["state"]["players"]), s["log"][-3:])'; return 1; }
}

# CPU seconds (user + system) the process used so far.
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%.2f\n", ($12 + $13) / hz }' "/proc/$1/stat"
}
# Peak and current resident memory in kB.
peak_rss_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# The process's private dirty pages and its anonymous memory in kB.
private_kb() { awk '/^Private_Dirty:/ {print $2}' "/proc/$1/smaps_rollup"; }
anon_kb() { awk '/^Anonymous:/ {print $2}' "/proc/$1/smaps_rollup"; }
