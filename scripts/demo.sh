#!/usr/bin/env bash
# Starts Tolvane against a simulated game server in a sandbox game folder, for trying it out.
# Called by "./run --demo" after the build; arguments are passed on to Tolvane (for example
# --background). Everything lives under demo/ in the repository (ignored by git):
#   demo/game      the game folder: JointOps.exe (the simulator), game.cfg, admin.cfg, maps, ...
#   demo/appdata   Tolvane's settings folder (APPDATA); kept between runs
# Re-running refreshes demo/game and keeps demo/appdata. The simulator is stopped again when
# Tolvane ends. The Remote Admin port can be changed with DEMO_RAT_PORT.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd -P)"  # physical: compared with /proc/PID/cwd
build="${DEMO_BUILD:-$root/build}"   # another build folder can stand in, e.g. for a check
program="$build/tolvane"
simulator="$build/jo-sim"
demo="$root/demo"
game="$demo/game"
appdata="$demo/appdata"
rat_port="${DEMO_RAT_PORT:-40000}"
rat_user="admin"
rat_pass="demo-pass1"

for bin in "$program" "$simulator"; do
  if [ ! -x "$bin" ]; then
    echo "demo: $bin is missing; build first (./run --demo does)" >&2
    exit 1
  fi
done

# The game processes of this sandbox: JointOps.exe running with demo/game as working folder.
# Only those are ever stopped, whoever started them (the demo, or Tolvane's "Start server").
sandbox_games() {
  local d comm
  for d in /proc/[0-9]*; do
    comm=""
    { read -r comm < "$d/comm"; } 2>/dev/null || continue   # builtins only: this runs per process
    [ "$comm" = "JointOps.exe" ] || continue
    [ "$(readlink "$d/cwd" 2>/dev/null)" = "$game" ] || continue
    echo "${d#/proc/}"
  done
}

stop_sandbox_games() {
  local pids pid i
  pids="$(sandbox_games)"
  [ -n "$pids" ] || return 0
  for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
  for i in $(seq 1 50); do
    [ -n "$(sandbox_games)" ] || return 0
    sleep 0.1
  done
  for pid in $(sandbox_games); do kill -KILL "$pid" 2>/dev/null || true; done
}

# A game left over from an earlier run would hold the port and keep old files open.
stop_sandbox_games

# ---- The sandbox game folder, written afresh ---------------------------------------------
rm -rf "$game"
mkdir -p "$game" "$appdata"
ln -s "$simulator" "$game/JointOps.exe"

crlf() { sed 's/$/\r/' > "$1"; }

crlf "$game/game.cfg" <<EOF
// Dedicated server settings (demo sandbox)
game_name = "Tolvane Demo Server"
servermsg = "Welcome to the Tolvane demo. Be nice, play fair."
join_password = ""
mpmaxplayers = 32
numallowablefriendlykills = 5
startdelay = 10 // seconds before a mission starts
remote_admin_port = $rat_port
mp_allowsniperscopezoom = 1
mp_NoScopeDrift = 0
mp_NoWeaponRecoil = 0
mp_NoCrossHairSpread = 0
mp_NoCharAbilities = 0
mp_wind = 1
oneshotonekill = 0
fatbullets = 0
mp_gpsicons = 1
mp_3rdperson_driver = 1
enable_ai = 0
mp_permanent_death = 0
max_team_lives = 0
mp_NoRespawnWithPrimary = 0
mp_NoDropWeapons = 0
mp_DroppedWeaponDisappear = 1
unlimited_vehicles = 1
choosespawnonbegin = 1
allowcustomskins = 0
armory_reuse_time = 30
farp_reuse_time = 60
spawnregulator_psp = 10
spawnregulator_lfp = 15
mp_lfp_takeoverspeed = 5
time_limit = 30
map_infrared = 1
map_iff = 1
map_AWAC = 0
avail_class_cqb = 1
avail_class_gunner = 1
avail_class_sniper = 2
avail_class_medic = 1
avail_class_engineer = 1
avail_wpn_M4 = 1
avail_wpn_AK47 = 1
avail_wpn_M249SAW = 1
avail_wpn_M82Barrett = 2
avail_wpn_RPG7 = 2
avail_wpn_Stinger = 0
avail_wpn_knife = 3
EOF

crlf "$game/admin.cfg" <<EOF
// Remote Admin accounts: user, password, rights (FF = everything, chat included)
$rat_user	$rat_pass	FF
EOF

crlf "$game/NHQHeartbeat.ini" <<EOF
[Heartbeat]
SendRate = 64
NetworkFixes = 1
ServerStats = 1
SaveStats = 0
RequireAuth = 0
AntiSysDump = 1
ReserveSlots = 0
AiDismemberment = 0
CacheFix = 1
EOF

# Map files: most load as they are, a few have names the game cannot load until fixed (and one
# of those would clash with a map that is already there).
maps=(
  "Desert_Fox.bms" "Vex_CQB_TR.bms" "Harbor_Siege.bms" "Jungle_Run.bms" "Ridge_Line.bms"
  "Night_Raid_TDM.bms" "Night Raid TDM.bms" "My Map!.bms" "__Desert  Storm__.BMS" "Capture (v2) final!!.bms" "Road to Hué.bms"
)
for m in "${maps[@]}"; do
  printf 'BMS demo map file %s\n' "$m" > "$game/$m"
done
printf 'Briefing for My Map\n' > "$game/My Map!.txt"

# The heartbeat add-on, as a generated stand-in with a version block.
"$root/tools/make-heartbeat-dll.sh" 1.2.3 "$game/dinput8.dll"

# First run only: point the settings at the sandbox, so the setup starts with the right values.
if [ ! -e "$appdata/Tolvane/config.json" ]; then
  mkdir -p "$appdata/Tolvane"
  cat > "$appdata/Tolvane/config.json" <<EOF
{
 "jo_dir": "$game",
 "rat_host": "127.0.0.1",
 "rat_port": $rat_port,
 "rat_user": "$rat_user",
 "rotation": ["Desert_Fox.bms", "Harbor_Siege.bms", "Coastal_Strike.bms", "Firebase_Echo.bms", "Missing_Map.bms"]
}
EOF
fi

export APPDATA="$appdata"
# The demo has no release service: the add-on check fails quickly on loopback and says so.
export TVN_GH_API="${TVN_GH_API:-http://127.0.0.1:9}"

# ---- The simulated game, then Tolvane ---------------------------------------------------
log="$demo/tolvane.out"
: > "$log"
tolvane_pid=""

cleanup() {
  trap - EXIT INT TERM
  if [ -n "$tolvane_pid" ] && kill -0 "$tolvane_pid" 2>/dev/null; then
    kill -TERM "$tolvane_pid" 2>/dev/null || true
    wait "$tolvane_pid" 2>/dev/null || true
  fi
  stop_sandbox_games
}
trap cleanup EXIT
trap 'exit 130' INT TERM

(cd "$game" && exec ./JointOps.exe /w /serveonly >"$demo/jo-sim.out" 2>&1) &
sim_pid=$!
for i in $(seq 1 50); do
  grep -q "listening on" "$demo/jo-sim.out" 2>/dev/null && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "demo: the simulated game server did not start:" >&2
    cat "$demo/jo-sim.out" >&2
    exit 1
  fi
  sleep 0.1
done

"$program" "$@" > >(tee -a "$log") 2>&1 &
tolvane_pid=$!

page=""
for i in $(seq 1 200); do
  page="$(sed -n 's/.*listening on .*:\([0-9][0-9]*\).*/\1/p;T;q' "$log")"
  [ -n "$page" ] && break
  kill -0 "$tolvane_pid" 2>/dev/null || break
  sleep 0.1
done

if [ -n "$page" ]; then
  # Before the setup the page opens only through the address Tolvane printed (it carries the
  # token from $appdata/Tolvane/setup-token); afterwards the plain address.
  address="$(sed -n 's/^Finish the setup at \(http[^ ]*\).*/\1/p;T;q' "$log")"
  cat <<EOF

  Tolvane demo
  ------------
  Page:                  ${address:-http://localhost:$page/}
  Game folder (setup):   $game
  Remote Admin:          127.0.0.1 port $rat_port, user $rat_user
  Demo password:         $rat_pass
  Simulated server log:  $demo/jo-sim.out

  Stop with Ctrl+C (or Quit on the page); the simulated server stops with it.

EOF
fi

wait "$tolvane_pid" || true
