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
grep -qx "WantedBy=default.target" "$unit" || fail "the unit has no [Install] target"
grep -qx "KillMode=process" "$unit" || fail "stopping the unit would also end the game the program started"

# Nothing lands outside DESTDIR, and nothing else is installed.
[ "$(cd "$tmp/root" && find . -type f | sort)" = "$(printf '%s\n' \
  ".$prefix/bin/tolvane" \
  ".$prefix/lib/systemd/user/tolvane.service" \
  ".$prefix/share/applications/tolvane.desktop" \
  ".$prefix/share/doc/tolvane/README.md" \
  ".$prefix/share/icons/hicolor/scalable/apps/tolvane.svg")" ] || fail "unexpected files: $(cd "$tmp/root" && find . -type f)"
echo "install tree ok"
