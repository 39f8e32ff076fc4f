#!/usr/bin/env bash
# Cross-compiles the hub for 64-bit Windows into build-windows/ and packages
# dist/quillet-hub-windows-x64.zip: quillet-hub.exe, quillet-setup.exe, templates/,
# static/, the four route/*.txt EA templates and README-Windows.txt. Runs on a fresh Debian
# machine, as root or as a user with sudo (for the packages).
# Exit status 3: a Windows dependency could not be had; one line names it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs="${QUILLET_JOBS:-$(($(nproc) > 8 ? 8 : $(nproc)))}"
build="$root/build-windows"
zip="$root/dist/quillet-hub-windows-x64.zip"

bash scripts/install-deps.sh
prefixes=$(QUILLET_JOBS="$jobs" bash scripts/windows-deps.sh)

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DQUILLET_WINDOWS_PREFIXES="$prefixes" "${launcher[@]}" >/dev/null
# The programs only; scripts/test-windows.sh builds the test binaries too.
cmake --build "$build" -j "$jobs" --target quillet-hub quillet-setup

stage="$build/package"
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null
for program in quillet-hub.exe quillet-setup.exe; do
  if [ ! -f "$stage/$program" ]; then
    echo "build-windows: $program was not built (see the Windows targets in CMakeLists.txt)" >&2
    exit 1
  fi
done
mkdir -p "$stage/route"
cp route/mt4_sender.txt route/mt4_receiver.txt route/mt5_sender.txt route/mt5_receiver.txt \
  "$stage/route/"
# Notepad on older Windows shows a file without CR as one long line.
sed 's/$/\r/' packaging/windows/README-Windows.txt >"$stage/README-Windows.txt"

mkdir -p "$(dirname "$zip")"
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip -- *)
echo "build-windows: $zip"
