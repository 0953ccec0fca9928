#!/usr/bin/env bash
# Checks that no shell script of the repository that sets pipefail pipes into a reader that may
# stop before its input ends (grep -q, grep -m, head): the writer then dies of a broken pipe,
# pipefail counts that as a failure, and the check fails at random although the value is right.
# Such a script captures the value first and tests the captured text.
# Usage: early_readers.sh <source folder>
set -euo pipefail
src=$1
fail=0
while IFS= read -r -d '' f; do
  text=$(cat "$f")
  grep -q 'pipefail' <<<"$text" || continue
  # A line that pipes into such a reader, or one that starts with it after a line ending in "|".
  found=$(awk '
    function early(s) { return s ~ /^[[:space:]]*(grep[[:space:]]+(-[[:alnum:]]*[qm]|--quiet|--silent|--max-count)|head([[:space:]]|$))/ }
    {
      line = $0
      sub(/^[[:space:]]*#.*/, "", line)
      if (cont && early(line)) print FILENAME ":" NR ": " $0
      cont = line ~ /[^|]\|[[:space:]]*(\\)?$/
      n = split(line, parts, /\|\|/)
      for (i = 1; i <= n; i++) {
        m = split(parts[i], piped, /\|/)
        for (k = 2; k <= m; k++) if (early(piped[k])) { print FILENAME ":" NR ": " $0; break }
      }
    }' "$f")
  if [ -n "$found" ]; then
    echo "$found" >&2
    fail=1
  fi
done < <(find "$src" \( -name 'build*' -o -name node_modules -o -name .git \) -prune -o -type f \
           \( -name '*.sh' -o -path "$src/test" -o -path "$src/run" -o -path "$src/.ci/run" \) -print0)
[ "$fail" = 0 ] || { echo "FAIL: a script under pipefail pipes into a reader that may stop early (lines above)" >&2; exit 1; }
echo "no pipe into an early-stopping reader under pipefail"
