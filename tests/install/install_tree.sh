#!/usr/bin/env bash
# Installs the built program into a temporary DESTDIR with its own prefix and checks the tree:
# program, launcher (desktop-file-validate), icon, user unit naming the installed program, README.
# Usage: install_tree.sh <cmake> <build folder>
set -euo pipefail
cmake_cmd=$1 build=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tvn-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=/opt/tolvane-test
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$tmp/root" "$cmake_cmd" --install "$build" --prefix "$prefix" >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "cmake --install"; }
root="$tmp/root$prefix"

[ -x "$root/bin/tolvane" ] || fail "bin/tolvane is missing or not executable"
[ -f "$root/share/doc/tolvane/README.md" ] || fail "the README is missing"
grep -q '<svg' "$root/share/icons/hicolor/scalable/apps/tolvane.svg" || fail "the icon is missing"

desktop="$root/share/applications/tolvane.desktop"
[ -f "$desktop" ] || fail "the launcher is missing"
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate has remarks: $out"
grep -qx "Exec=$prefix/bin/tolvane" "$desktop" || fail "the launcher does not start $prefix/bin/tolvane: $(grep Exec "$desktop")"

unit="$root/lib/systemd/user/tolvane.service"
[ -f "$unit" ] || fail "the user unit is missing"
grep -qx "ExecStart=\"$prefix/bin/tolvane\" --background" "$unit" || fail "the unit does not start the installed program: $(grep ExecStart "$unit")"
# It starts with the desktop session, whose display the game window needs, and only while the
# program is there.
for line in "After=graphical-session.target" "PartOf=graphical-session.target" "WantedBy=graphical-session.target" \
  "ConditionPathExists=$prefix/bin/tolvane"; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line: $(cat "$unit")"
done
grep -qx "KillMode=process" "$unit" || fail "stopping the unit would also end the game the program started"

# Nothing lands outside DESTDIR, and nothing else is installed.
[ "$(cd "$tmp/root" && find . -type f | sort)" = "$(printf '%s\n' \
  ".$prefix/bin/tolvane" \
  ".$prefix/lib/systemd/user/tolvane.service" \
  ".$prefix/share/applications/tolvane.desktop" \
  ".$prefix/share/doc/tolvane/README.md" \
  ".$prefix/share/icons/hicolor/scalable/apps/tolvane.svg")" ] || fail "unexpected files: $(cd "$tmp/root" && find . -type f)"
# Under the home folder (--prefix ~/.local, no root) the unit goes where the user manager looks
# for it there, share/systemd/user; lib/systemd/user is read only below /usr.
home="$tmp/home"
mkdir -p "$home"
HOME="$home" "$cmake_cmd" --install "$build" --prefix "$home/.local" >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "cmake --install --prefix ~/.local"; }
unit="$home/.local/share/systemd/user/tolvane.service"
[ -f "$unit" ] || fail "a home install has no unit in share/systemd/user: $(cd "$home" && find . -name '*.service')"
[ ! -e "$home/.local/lib/systemd" ] || fail "a home install put the unit in lib/systemd/user, where the user manager never looks"
grep -qx "ExecStart=\"$home/.local/bin/tolvane\" --background" "$unit" || fail "the home unit does not start the installed program: $(grep ExecStart "$unit")"
grep -qx "ConditionPathExists=$home/.local/bin/tolvane" "$unit" || fail "the home unit has no condition on the program"
echo "install tree ok"
