#!/usr/bin/env bash
# Writes a stand-in for the heartbeat add-on's dinput8.dll: a header, the UTF-16 marker text in
# a product name, and a version resource whose fixed block carries the given file version.
# Usage: tools/make-heartbeat-dll.sh A.B.C[.D] OUT-FILE
set -euo pipefail

if [ $# -ne 2 ] || ! [[ "$1" =~ ^[0-9]+\.[0-9]+\.[0-9]+(\.[0-9]+)?$ ]]; then
  echo "usage: $0 A.B.C[.D] OUT-FILE" >&2
  exit 2
fi
IFS=. read -r a b c d <<< "$1"
d="${d:-0}"
for n in "$a" "$b" "$c" "$d"; do
  if [ "$((10#$n))" -gt 65535 ]; then echo "$0: each part is at most 65535" >&2; exit 2; fi
done

# One 16-bit number as two bytes, little-endian, in printf's octal escapes.
u16() { printf '\\%03o\\%03o' "$(($1 & 255))" "$(($1 >> 8))"; }
# ASCII text as UTF-16 little-endian.
wide() { local s="$1" i; for ((i = 0; i < ${#s}; i++)); do printf '%s\\000' "${s:i:1}"; done; }
zeros() { head -c "$1" /dev/zero; }

{
  printf 'MZ'; zeros 510
  printf "$(wide ProductName)\\000\\000$(wide 'NovaHQ Heartbeat')\\000\\000"; zeros 64
  printf "$(wide VS_VERSION_INFO)\\000\\000\\000\\000"
  # Signature FEEF04BD, structure version 1.0, file version (high, low words), product version.
  printf '\275\004\357\376\000\000\001\000'
  printf "$(u16 $((10#$b)))$(u16 $((10#$a)))$(u16 $((10#$d)))$(u16 $((10#$c)))"
  printf "$(u16 $((10#$b)))$(u16 $((10#$a)))$(u16 $((10#$d)))$(u16 $((10#$c)))"
  zeros 156
} > "$2"
