#!/usr/bin/env bash
# The program links no libcurl: the HTTPS client loads it on its first request, so neither it
# nor the libraries it brings (TLS, Kerberos, LDAP, SSH, ...) are loaded when the program starts.
# Usage: program_libraries.sh <program>
set -euo pipefail
prog=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -x "$prog" ] || fail "no program at $prog"
dynamic=$(readelf -d "$prog") || fail "readelf -d $prog"
needed=$(awk '/\(NEEDED\)/ { gsub(/[][]/, "", $NF); print $NF }' <<<"$dynamic")
[ -n "$needed" ] || fail "no NEEDED entries read from $prog: $dynamic"
grep -q '^libc\.so' <<<"$needed" || fail "the NEEDED entries were not read right: $needed"
if grep -qi 'curl' <<<"$needed"; then fail "the program links libcurl: $(tr '\n' ' ' <<<"$needed")"; fi
echo "program libraries ok: $(tr '\n' ' ' <<<"$needed")"
