#!/usr/bin/env bash
# Installs every Debian package the hub's build, run and tests need. Safe to run again:
# packages already present are left alone, so a warm machine spends no time here.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev
  nlohmann-json3-dev libsqlite3-dev libsqlitecpp-dev sqlite3
  zlib1g-dev libssl-dev libcurl4-openssl-dev
  libzip-dev zipcmp zipmerge ziptool unzip
  libkainjow-mustache-dev libqrencode-dev
  libgtest-dev libgmock-dev googletest
  g++-mingw-w64-x86-64
  clang libclang-rt-14-dev clang-format
  curl iproute2 util-linux procps psmisc netcat-openbsd python3
  oathtool python3-jwt  # independent TOTP and JWT makers the tests compare with
  openssl zbar-tools librsvg2-bin
  wrk nginx-light time
  chromium xdg-utils
)
# Node.js may come from outside Debian (with its own npm); add Debian's only when absent.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Browser tests drive Debian's chromium through playwright-core (no browser download).
here="$(cd "$(dirname "$0")/.." && pwd)"
browser="$here/tests/browser"
if [ -f "$browser/package.json" ] && [ ! -d "$browser/node_modules/playwright-core" ]; then
  # The lock file pins the version the tests were written against.
  if [ -f "$browser/package-lock.json" ]; then npm_step=ci; else npm_step=install; fi
  (cd "$browser" && npm "$npm_step" --no-audit --no-fund --loglevel=error)
fi
