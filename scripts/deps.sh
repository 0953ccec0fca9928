#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, and only those that are missing.
# Usage: scripts/deps.sh build|test|package
set -euo pipefail

build_pkgs=(g++ cmake ninja-build pkg-config libboost-dev nlohmann-json3-dev libfmt-dev
            libre2-dev libutf8proc-dev libcurl4-openssl-dev libbenchmark-dev)
test_pkgs=(googletest libgtest-dev libgmock-dev desktop-file-utils dpkg-dev)
package_pkgs=(dpkg-dev)

want=("${build_pkgs[@]}")
if [ "${1:-build}" = test ]; then
  want+=("${test_pkgs[@]}")
elif [ "${1:-build}" = package ]; then
  want=("${package_pkgs[@]}")
fi
command -v ccache >/dev/null 2>&1 || true   # optional; used when present

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
