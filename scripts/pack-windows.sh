#!/usr/bin/env bash
# Packs the Windows download from a Windows build: OUT_DIR/Tolvane-VERSION-windows-x64.zip holding
# Tolvane.exe, README.txt (the README with Windows line ends) and SHA256SUMS (sha256sum's format,
# which `sha256sum -c` and PowerShell's Get-FileHash can check). Prints the zip's path.
# Usage: scripts/pack-windows.sh BUILD_DIR OUT_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
mkdir -p "$2"
out_dir="$(cd "$2" && pwd)"
version="$(sed -n 's/.*appVersion = "\([^"]*\)".*/\1/p' "$root/core/version.h")"
[ -n "$version" ] || { echo "no appVersion in core/version.h" >&2; exit 1; }
[ -f "$build/Tolvane.exe" ] || { echo "$build/Tolvane.exe is missing: build the windows preset first" >&2; exit 1; }

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cp "$build/Tolvane.exe" "$stage/"
sed 's/\r$//; s/$/\r/' "$root/README.md" > "$stage/README.txt"
(cd "$stage" && sha256sum Tolvane.exe README.txt > SHA256SUMS)
zip="$out_dir/Tolvane-$version-windows-x64.zip"
rm -f "$zip"
# A fixed time and no extra fields (which would hold the staging files' own times), so the same
# build packs the same zip.
(cd "$stage" && TZ=UTC touch -d '2026-01-01 00:00:00' Tolvane.exe README.txt SHA256SUMS &&
  TZ=UTC zip -q -X -D "$zip" Tolvane.exe README.txt SHA256SUMS)
echo "$zip"
