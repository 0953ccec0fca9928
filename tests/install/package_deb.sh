#!/usr/bin/env bash
# Builds the Debian package from a build folder into a temporary folder and checks its control
# fields and contents with dpkg-deb. Nothing is installed.
# Usage: package_deb.sh <cpack> <build folder> <install prefix of that build>
set -euo pipefail
cpack_cmd=$1 build=$2 prefix=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tvn-deb.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack_cmd" --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "cpack"; }
debs=("$tmp"/tolvane_*.deb)
[ -f "${debs[0]}" ] || { cat "$tmp/log"; fail "no tolvane_*.deb was made"; }
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tolvane ] || fail "Package: $(field Package)"
[ "$(field Version)" = "1.0.0~beta.1" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
# Read whole first: grep -q stops at its first match, and under pipefail the writer's broken pipe
# would count as a failure.
description=$(field Description)
grep -q "Joint Operations" <<<"$description" || fail "Description: $description"
# dpkg-shlibdeps found the shared libraries the program links; libcurl, which the program loads
# at run time, is named by the build.
depends=$(field Depends)
for lib in libc6 libcurl libre2 libutf8proc libstdc++6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in bin/tolvane share/applications/tolvane.desktop share/icons/hicolor/scalable/apps/tolvane.svg \
         lib/systemd/user/tolvane.service share/doc/tolvane/README.md; do
  grep -qx "\.$prefix/$f" <<<"$contents" || fail "the package lacks $prefix/$f: $contents"
done
if grep -q "_CPack_Packages\|$build" <<<"$contents"; then fail "build paths in the package: $contents"; fi
unit=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ".$prefix/lib/systemd/user/tolvane.service")
grep -qx "ExecStart=\"$prefix/bin/tolvane\" --background" <<<"$unit" || fail "the packaged unit: $unit"
echo "package ok: $(basename "$deb"), Depends: $depends"
