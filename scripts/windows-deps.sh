#!/usr/bin/env bash
# Cross-builds the third-party libraries of the Windows hub into a cache outside the work
# tree, one folder per library and version, built once and reused by every later run.
# Prints the cache folders, ';'-separated, on stdout (the value of QUILLET_WINDOWS_PREFIXES
# for cmake/mingw-w64-x86_64.cmake); progress goes to stderr.
#
# Sources: Debian's own source packages (deb-src of the machine's archive, added by
# scripts/install-deps.sh), each file pinned by SHA-256; header-only libraries and
# GoogleTest's sources from the installed Debian packages; zlib from libz-mingw-w64-dev.
#
# Exit status 3: something could not be had; one line on stderr names it, so a caller can
# skip the Windows stage. Any other failure (a checksum that does not match, a build that
# breaks) is a plain error.
set -euo pipefail
shopt -s inherit_errexit

here="$(cd "$(dirname "$0")/.." && pwd)"
toolchain="$here/cmake/mingw-w64-x86_64.cmake"
triplet=x86_64-w64-mingw32
cache_root="${QUILLET_WINDOWS_CACHE:-$HOME/.cache/quillet-windows}"
jobs="${QUILLET_JOBS:-$(($(nproc) > 6 ? 6 : $(nproc)))}"

say() { echo "windows-deps: $*" >&2; }
missing() {
  say "missing $*"
  exit 3
}

# Debian source packages: package, version, then each file used from it with its SHA-256
# (the upstream tarball first, then Debian's tarball with the patches when they are used).
source_packages=(
  "sqlite3 3.40.1-2+deb12u2
   sqlite3_3.40.1.orig.tar.xz aaa776260ab4dc976db34aa7891819484c8676b5b2783123ebc6301e2ca5d655
   sqlite3_3.40.1-2+deb12u2.debian.tar.xz 0843bc12e4364076477935ce313a6d0796fd899a989ff18ebb6545540e10e4ca"
  "libzip 1.7.3-1
   libzip_1.7.3.orig.tar.xz a60473ffdb7b4260c08bfa19c2ccea0438edac11193c3afbbb1f17fbcf6c6132
   libzip_1.7.3-1.debian.tar.xz 40e53fe29b6572f6a7e68d274e759487a72d44a8cb46bf4483f990b9b5683cae"
  "qrencode 4.1.1-1
   qrencode_4.1.1.orig.tar.bz2 e455d9732f8041cf5b9c388e345a641fd15707860f928e94507b1961256a6923"
)

# SQLite's compile-time options as Debian builds libsqlite3 for Linux, where they change
# behaviour or limits, so both builds of the hub see the same database engine.
sqlite_defines=(
  -DSQLITE_THREADSAFE=1 -DSQLITE_SECURE_DELETE -DSQLITE_OMIT_LOOKASIDE=1
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25
  -DSQLITE_MAX_VARIABLE_NUMBER=250000 -DSQLITE_ALLOW_ROWID_IN_VIEW
  -DSQLITE_ENABLE_COLUMN_METADATA
)

# --- What must already be on the machine -------------------------------------------------

require_command() { # command package
  command -v "$1" >/dev/null 2>&1 || missing "package $2 (no $1)"
}

installed_version() { # package -> its Debian version, or exit 3
  local version
  version=$(dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null |
    awk '$3 == "installed" {print $4}')
  [ -n "$version" ] || missing "package $1"
  echo "$version"
}

require_command "$triplet-g++-posix" g++-mingw-w64-x86-64-posix
require_command "$triplet-gcc-posix" gcc-mingw-w64-x86-64-posix
require_command cmake cmake
require_command ninja ninja-build
require_command gcc build-essential
require_command make build-essential
require_command patch patch
require_command tclsh tcl
require_command xz xz-utils
require_command bzip2 bzip2
require_command curl curl
require_command apt-get apt
[ -f "/usr/$triplet/lib/libz.a" ] || missing "package libz-mingw-w64-dev"

# --- Cache layout --------------------------------------------------------------------------

# Static C++ libraries are only reused with the compiler that built them.
compiler_id="$triplet-gcc$($triplet-g++-posix -dumpversion)"
cache="$cache_root/$compiler_id"
downloads="$cache_root/downloads"
mkdir -p "$cache" "$downloads"

# One run at a time builds into the cache; others wait and then find it ready.
exec 9>"$cache_root/.lock"
flock 9

work=$(mktemp -d "$cache_root/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A cache folder counts only once its build finished (the stamp is written last).
is_built() { [ -f "$1/.complete" ]; }
begin() { # what
  say "building $1"
  build_started=$SECONDS
}
start_build() {
  rm -rf "$1"
  mkdir -p "$1"
}
finish_build() {
  touch "$1/.complete"
  say "$(basename "$1") ready in $((SECONDS - build_started)) s"
}

# --- Fetching pinned source files ----------------------------------------------------------

source_entry() { # package -> its words from source_packages
  local entry
  for entry in "${source_packages[@]}"; do
    # Unquoted on purpose: the entry's lines become one line of words.
    # shellcheck disable=SC2086
    [ "${entry%% *}" = "$1" ] && echo $entry && return
  done
  say "no pinned source package $1"
  exit 1
}
source_version() { # package
  local words
  read -r -a words <<<"$(source_entry "$1")"
  echo "${words[1]}"
}

fetch() { # package version file sha256 -> path of the verified file in downloads/
  local package=$1 version=$2 file=$3 sum=$4 dest uri
  dest="$downloads/$file"
  if [ -f "$dest" ] && echo "$sum  $dest" | sha256sum -c --status; then
    echo "$dest"
    return
  fi
  # apt names the file's address in the archive this machine already trusts.
  uri=$(cd "$work" && { apt-get source --print-uris -qq "$package=$version" 2>/dev/null || true; } |
    awk -v f="$file" '$2 == f {gsub("\047", "", $1); print $1}')
  [ -n "$uri" ] || missing "source package $package $version (no deb-src entry offers $file)"
  curl -fsSL --retry 2 -o "$dest.part" "$uri" 2>"$work/curl.log" ||
    missing "source package $package $version ($file: $(tail -n 1 "$work/curl.log"))"
  if ! echo "$sum  $dest.part" | sha256sum -c --status; then
    say "$file does not match its pinned SHA-256 $sum"
    exit 1
  fi
  mv "$dest.part" "$dest"
  echo "$dest"
}

# Unpacks a source package's upstream tarball into $work/<package>, then applies Debian's
# patches when its debian tarball is pinned too; prints the source folder.
unpack() { # package
  local words src="$work/$1" tarball
  read -r -a words <<<"$(source_entry "$1")"
  mkdir -p "$src"
  tarball=$(fetch "$1" "${words[1]}" "${words[2]}" "${words[3]}")
  tar -xf "$tarball" -C "$src" --strip-components=1
  if [ ${#words[@]} -gt 4 ]; then
    tarball=$(fetch "$1" "${words[1]}" "${words[4]}" "${words[5]}")
    tar -xf "$tarball" -C "$src"
    if [ -f "$src/debian/patches/series" ]; then
      local patch_name
      while read -r patch_name _; do
        case "$patch_name" in '' | '#'*) continue ;; esac
        patch -d "$src" -p1 -s -N <"$src/debian/patches/$patch_name"
      done <"$src/debian/patches/series"
    fi
  fi
  echo "$src"
}

cross_cmake() { # source build prefix [cmake options...]
  local src=$1 build=$2 prefix=$3
  shift 3
  cmake -S "$src" -B "$build" -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" \
    >"$build.log" 2>&1 &&
    cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 &&
    cmake --install "$build" >>"$build.log" 2>&1 || {
    tail -n 30 "$build.log" >&2
    say "building $(basename "$src") failed"
    exit 1
  }
}

# --- The libraries -------------------------------------------------------------------------

prefixes=()

# SQLite: Debian's full source tree (with its security patches) turned into the amalgamation
# by its own native build, then that one file compiled for Windows.
build_sqlite() {
  local version prefix
  version=$(source_version sqlite3)
  prefix="$cache/sqlite-$version"
  prefixes+=("$prefix")
  is_built "$prefix" && return
  begin "SQLite $version"
  local src amalgamation="$work/sqlite-amalgamation"
  src=$(unpack sqlite3)
  mkdir -p "$amalgamation"
  (cd "$amalgamation" && "$src/configure" --disable-tcl >configure.log 2>&1 &&
    make -j "$jobs" sqlite3.c >make.log 2>&1) || {
    say "generating the SQLite amalgamation failed (see $amalgamation)"
    exit 1
  }
  start_build "$prefix"
  mkdir -p "$prefix/include" "$prefix/lib"
  "$triplet-gcc-posix" -O2 -fno-strict-aliasing "${sqlite_defines[@]}" \
    -c "$amalgamation/sqlite3.c" -o "$work/sqlite3.o"
  "$triplet-gcc-ar-posix" rcs "$prefix/lib/libsqlite3.a" "$work/sqlite3.o"
  cp "$amalgamation/sqlite3.h" "$amalgamation/sqlite3ext.h" "$prefix/include/"
  finish_build "$prefix"
}

# libzip against libz-mingw-w64-dev; no encryption, bzip2 or xz backends, no tools.
build_libzip() {
  local version prefix
  version=$(source_version libzip)
  prefix="$cache/libzip-$version"
  prefixes+=("$prefix")
  is_built "$prefix" && return
  begin "libzip $version"
  local src
  src=$(unpack libzip)
  start_build "$prefix"
  cross_cmake "$src" "$work/libzip-build" "$prefix" -DZLIB_USE_STATIC_LIBS=ON \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF \
    -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  finish_build "$prefix"
}

# libqrencode without its command-line tool and PNG output. Debian's two patches touch only
# the configure output and that tool, so the upstream tarball is built as it is.
build_qrencode() {
  local version prefix
  version=$(source_version qrencode)
  prefix="$cache/qrencode-$version"
  prefixes+=("$prefix")
  is_built "$prefix" && return
  begin "libqrencode $version"
  local src
  src=$(unpack qrencode)
  start_build "$prefix"
  cross_cmake "$src" "$work/qrencode-build" "$prefix" -DWITH_TOOLS=OFF -DWITH_TESTS=OFF \
    -DWITHOUT_PNG=ON
  finish_build "$prefix"
}

# GoogleTest and GMock from the sources Debian's googletest package installs.
build_googletest() {
  local version prefix
  version=$(installed_version googletest)
  prefix="$cache/googletest-$version"
  prefixes+=("$prefix")
  is_built "$prefix" && return
  begin "GoogleTest $version"
  start_build "$prefix"
  cross_cmake /usr/src/googletest "$work/googletest-build" "$prefix" -DBUILD_GMOCK=ON \
    -DINSTALL_GTEST=ON
  finish_build "$prefix"
}

# Debian's header trees, linked (never /usr/include itself, which holds Linux's C headers);
# Boost.JSON and Boost.URL compiled once from their src.hpp.
build_boost() {
  local version prefix
  version=$(installed_version libboost1.81-dev)
  installed_version libboost-json1.81-dev >/dev/null
  installed_version libboost-url1.81-dev >/dev/null
  prefix="$cache/boost-$version"
  prefixes+=("$prefix")
  is_built "$prefix" && return
  begin "Boost.JSON and Boost.URL $version"
  start_build "$prefix"
  mkdir -p "$prefix/include" "$prefix/lib"
  ln -s /usr/include/boost "$prefix/include/boost"
  local part
  for part in json url; do
    echo "#include <boost/$part/src.hpp>" >"$work/boost_$part.cpp"
    "$triplet-g++-posix" -std=c++20 -O2 -D_WIN32_WINNT=0x0A00 -isystem "$prefix/include" \
      -c "$work/boost_$part.cpp" -o "$work/boost_$part.o"
    "$triplet-gcc-ar-posix" rcs "$prefix/lib/libboost_$part.a" "$work/boost_$part.o"
  done
  finish_build "$prefix"
}

link_headers() { # name package header-folder
  local version prefix
  version=$(installed_version "$2")
  prefix="$cache/$1-$version"
  prefixes+=("$prefix")
  is_built "$prefix" && return
  [ -d "/usr/include/$3" ] || missing "package $2 (no /usr/include/$3)"
  build_started=$SECONDS
  start_build "$prefix"
  mkdir -p "$prefix/include"
  ln -s "/usr/include/$3" "$prefix/include/$3"
  finish_build "$prefix"
}

started=$SECONDS
build_sqlite
build_libzip
build_qrencode
build_googletest
build_boost
link_headers nlohmann-json nlohmann-json3-dev nlohmann
link_headers kainjow-mustache libkainjow-mustache-dev kainjow
say "cache ready in $((SECONDS - started)) s: $cache"
(IFS=';' && echo "${prefixes[*]}")
