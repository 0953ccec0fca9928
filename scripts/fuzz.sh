#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (tests/fuzz, build folder build-fuzz/) and runs each one
# for the given number of seconds, one after the other. The checked-in seeds under
# tests/fuzz/<target>/ are read, never changed; new inputs collect in build-fuzz/corpus/<target>/.
# A crash leaves its input in build-fuzz/ and ends the script with a failure.
# Usage: scripts/fuzz.sh SECONDS [TARGET...]   (targets: wire parse kvfile admin body config)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(wire parse kvfile admin body config)

clang=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$clang" ]; then
  echo "fuzz.sh: clang++ is not installed (scripts/deps.sh test installs it)" >&2
  exit 1
fi

cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$clang" >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}"

status=0
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/crashes/$t"
  echo "fuzz_$t: ${seconds}s"
  if ! (cd "build-fuzz/crashes/$t" &&
        "../../fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
          "../../corpus/$t" "../../../tests/fuzz/$t" 2>"../../fuzz_$t.log"); then
    echo "fuzz_$t failed; the log is build-fuzz/fuzz_$t.log, the input in build-fuzz/crashes/$t/" >&2
    tail -n 40 "build-fuzz/fuzz_$t.log" >&2
    status=1
  fi
done
exit $status
