#!/usr/bin/env bash
# The Windows stage of test.sh: cross-builds the zip (scripts/build-windows.sh, short once
# the dependency cache is warm), runs the Windows unit tests under Wine, then the zip's
# programs under Wine in a private network namespace (tests/windows/wine_smoke_test.py).
# A machine that cannot have the Windows dependencies skips the stage with one line that
# names what is missing; every other failure fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "test-windows: $*"; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT

skip_if_missing() { # status of a script that exits 3 when something cannot be had
  [ "$1" -eq 3 ] || return 0
  say "Windows stage skipped: $(grep -m1 -o 'missing .*' "$log" || echo 'a Windows dependency is missing')"
  exit 0
}

start=$SECONDS
status=0
bash scripts/build-windows.sh 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
skip_if_missing "$status"
[ "$status" -eq 0 ] || exit "$status"
say "built in $((SECONDS - start)) s"

for tool in wine wineserver; do
  command -v "$tool" >/dev/null 2>&1 || {
    say "Windows stage skipped: missing package wine (no $tool)"
    exit 0
  }
done
start=$SECONDS
cmake --build build-windows -j "${QUILLET_JOBS:-6}"
# In private network and process namespaces (as root): the tests' sockets meet nothing
# else, and Wine's socket tables, which look through every process, stay small. Wine's
# sockets live in its wineserver, so the namespaces get a prefix of their own.
unit_tests=(ctest --test-dir build-windows --output-on-failure -j "${QUILLET_JOBS:-6}" --timeout 300)
if [ "$(id -u)" -eq 0 ]; then
  prefix=$(mktemp -d /tmp/quillet-wine-tests-XXXXXX)
  status=0
  unshare --net --pid --fork --mount-proc bash -c \
    'ip link set lo up && WINEPREFIX="$0" "${@}"; code=$?; WINEPREFIX="$0" wineserver -k; exit $code' \
    "$prefix" "${unit_tests[@]}" || status=$?
  rm -rf "$prefix"
  [ "$status" -eq 0 ] || exit "$status"
else
  "${unit_tests[@]}"
fi
say "unit tests under Wine passed in $((SECONDS - start)) s"

start=$SECONDS
python3 tests/windows/wine_smoke_test.py dist/quillet-hub-windows-x64.zip
say "smoke test under Wine passed in $((SECONDS - start)) s"
