#!/usr/bin/env bash
# The Windows download packed from a Windows build: its name, exactly its three files, the
# checksums right, the program the build's own, the README with Windows line ends, and the same
# build packing the same bytes again.
# Usage: windows_release.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

zip="$("$root/scripts/pack-windows.sh" "$build" "$out/dist")"
[[ "$(basename "$zip")" =~ ^Tolvane-[0-9][0-9A-Za-z.+-]*-windows-x64\.zip$ ]] || fail "name $(basename "$zip")"
mkdir "$out/x"
(cd "$out/x" && cmake -E tar xf "$zip")
[ "$(cd "$out/x" && ls -A | sort | tr '\n' ' ')" = "README.txt SHA256SUMS Tolvane.exe " ] || fail "files: $(ls -A "$out/x")"
(cd "$out/x" && sha256sum --check --strict --quiet SHA256SUMS) || fail "checksums"
cmp -s "$out/x/Tolvane.exe" "$build/Tolvane.exe" || fail "the program is not the build's"
[ "$(grep -c -v $'\r$' "$out/x/README.txt" || true)" = 0 ] || fail "README.txt has lines without CRLF"
[ "$(grep -c $'\r\r' "$out/x/README.txt" || true)" = 0 ] || fail "README.txt has doubled CRs"
again="$("$root/scripts/pack-windows.sh" "$build" "$out/again")"
cmp -s "$zip" "$again" || fail "packing the same build twice gave different zips"
echo "ok: $(basename "$zip"), $(stat -c %s "$zip") bytes"
