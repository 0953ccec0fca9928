#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, and only those that are missing.
# Usage: scripts/deps.sh build|test|package|windows
set -euo pipefail

build_pkgs=(g++ cmake ninja-build pkg-config libboost-dev nlohmann-json3-dev libfmt-dev
            libre2-dev libutf8proc-dev libcurl4-openssl-dev libssl-dev libbenchmark-dev)
test_pkgs=(googletest libgtest-dev libgmock-dev desktop-file-utils dpkg-dev clang-14 libclang-rt-14-dev
           chromium nodejs)
package_pkgs=(dpkg-dev)
# The Windows cross-build: mingw-w64 with posix threads, the header-only libraries of the build,
# the icon tools, GoogleTest's source for the Windows tests, Wine to run them, and zip to pack the
# download.
windows_pkgs=(cmake ninja-build g++-mingw-w64-x86-64-posix libboost-dev nlohmann-json3-dev libfmt-dev
              librsvg2-bin icoutils googletest wine64 wine zip)

want=("${build_pkgs[@]}")
if [ "${1:-build}" = test ]; then
  want+=("${test_pkgs[@]}")
elif [ "${1:-build}" = package ]; then
  want=("${package_pkgs[@]}")
elif [ "${1:-build}" = windows ]; then
  want=("${windows_pkgs[@]}")
fi
command -v ccache >/dev/null 2>&1 || true   # optional; used when present

missing=()
for p in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [ "$status" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
# Debian packs npm apart from nodejs; other builds of nodejs bring their own.
if [ "${1:-build}" = test ] && ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests' npm packages (the browser driver and the accessibility checker), exactly as
# locked; the browser is the system's chromium. They are installed again when one of them is
# missing or of another version than package-lock.json names (a lock file changed since).
if [ "${1:-build}" = test ]; then
  web="$(cd "$(dirname "$0")/.." && pwd)/tests/web"
  if ! (cd "$web" && node -e '
      const fs = require("fs");
      const lock = JSON.parse(fs.readFileSync("package-lock.json", "utf8"));
      for (const [where, p] of Object.entries(lock.packages || {})) {
        if (!where) continue;
        let have = null;
        try { have = JSON.parse(fs.readFileSync(where + "/package.json", "utf8")).version; } catch (_) { /* missing */ }
        if (have !== p.version) process.exit(1);
      }') 2>/dev/null; then
    (cd "$web" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
  fi
fi
