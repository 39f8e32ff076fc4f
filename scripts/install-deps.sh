#!/usr/bin/env bash
# Installs the Debian packages the hub needs. Safe to run again: packages already present
# are left alone, so a warm machine spends no time here.
#   scripts/install-deps.sh --run   what building and running the hub takes (./run.sh)
#   scripts/install-deps.sh         that, and every tool of the tests, the benchmarks and
#                                   the Windows build (./test.sh)
set -euo pipefail

case "${1:-}" in
  --run) only_run=yes ;;
  "") only_run=no ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac

# Building and running the hub: the compiler and build tools, the libraries it links, the
# certificates its HTTPS request for the vendor's contact record checks against, and the
# opener of the console in the default browser.
run_packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev
  nlohmann-json3-dev libsqlite3-dev
  zlib1g-dev libssl-dev libcurl4-openssl-dev ca-certificates
  libzip-dev zipcmp zipmerge ziptool  # libzip's CMake files look for its tools
  libkainjow-mustache-dev libqrencode-dev
  xdg-utils
)

# The tests and benchmarks, and the independent tools they check the hub against.
test_packages=(
  libgtest-dev libgmock-dev googletest
  clang libclang-rt-14-dev clang-format
  sqlite3 unzip curl iproute2 util-linux procps psmisc netcat-openbsd python3
  oathtool python3-jwt  # independent TOTP and JWT makers the tests compare with
  openssl zbar-tools librsvg2-bin
  wrk nginx-light time
  chromium
)
# Node.js may come from outside Debian (with its own npm); add Debian's only when absent.
command -v npm >/dev/null 2>&1 || test_packages+=(nodejs npm)

# The Windows build and its tests (scripts/build-windows.sh, scripts/windows-deps.sh):
# MinGW-w64 with POSIX threads, Debian's MinGW zlib, Wine to run the programs, and what
# turning Debian's source packages into Windows libraries takes (tcl makes the SQLite
# amalgamation; patch applies Debian's patches; xz-utils and bzip2 unpack their tarballs,
# and a minimal Debian has neither). Installed on their own: when they cannot be had, the
# rest still installs and the Windows stage says what is missing.
windows_packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
  wine wine64 tcl patch xz-utils bzip2
)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
updated=no
apt_update() {
  [ "$updated" = yes ] && return
  $SUDO apt-get update -qq
  updated=yes
}

install_missing() { # package...
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing: ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
}

install_missing "${run_packages[@]}"
[ "$only_run" = yes ] && exit 0

install_missing "${test_packages[@]}"
install_missing "${windows_packages[@]}" ||
  echo "install-deps: the Windows build packages could not be installed; its stage will be skipped" >&2

# Debian's source packages, for the Windows cross-build, from the same archive as the
# machine's own packages: a deb-src twin of every index whose Release file says Debian.
deb_src_list=/etc/apt/sources.list.d/quillet-deb-src.list
debian_deb_src_entries() {
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg option=""
  [ -f "$keyring" ] && option="[signed-by=$keyring] "
  apt-get indextargets --format '$(ORIGIN) $(REPO_URI) $(RELEASE) $(COMPONENT)' \
    'Created-By: Packages' | awk -v option="$option" '$1 == "Debian" {
      key = $2 " " $3
      if (!(key in parts)) order[++n] = key
      if (index(" " parts[key] " ", " " $4 " ") == 0) parts[key] = parts[key] " " $4
    }
    END { for (i = 1; i <= n; i++) print "deb-src " option order[i] parts[order[i]] }'
}
add_deb_src() {
  apt-cache showsrc --only-source sqlite3 2>/dev/null | grep -q '^Package:' && return
  apt_update
  local entries
  entries=$(debian_deb_src_entries)
  if [ -z "$entries" ]; then
    echo "install-deps: no Debian archive among the apt sources to take source packages from" >&2
    return 1
  fi
  echo "Adding Debian source packages: $deb_src_list"
  { echo "# Added by scripts/install-deps.sh for the Windows cross-build."; echo "$entries"; } |
    $SUDO tee "$deb_src_list" >/dev/null
  updated=no
  apt_update
}
add_deb_src || echo "install-deps: Debian source packages unavailable; the Windows stage will be skipped" >&2

# Browser tests drive Debian's chromium through playwright-core (no browser download).
here="$(cd "$(dirname "$0")/.." && pwd)"
browser="$here/tests/browser"
if [ -f "$browser/package.json" ] && [ ! -d "$browser/node_modules/playwright-core" ]; then
  # The lock file pins the version the tests were written against.
  if [ -f "$browser/package-lock.json" ]; then npm_step=ci; else npm_step=install; fi
  (cd "$browser" && npm "$npm_step" --no-audit --no-fund --loglevel=error)
fi
