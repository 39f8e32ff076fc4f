#!/usr/bin/env bash
# The Windows stage of test.sh: cross-builds the zip (scripts/build-windows.sh, short once
# the dependency cache is warm), runs the Windows unit tests under Wine, then the zip's
# programs under Wine in a private network namespace (tests/windows/wine_smoke_test.py).
# A machine that cannot have the Windows dependencies skips the stage with one line that
# names what is missing; every other failure fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "test-windows: $*"; }
scratch=$(mktemp -d /tmp/quillet-windows-stage-XXXXXX)
log="$scratch/build.log"
trap 'rm -rf "$scratch"' EXIT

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
say "test binaries built in $((SECONDS - start)) s"

# Wine's sockets live in its wineserver, in the network namespace it was started in, so each
# namespace below needs a Wine prefix of its own. One prefix is booted here and each
# namespace gets a copy, which takes a fraction of a second.
start=$SECONDS
booted="$scratch/booted-prefix"
WINEPREFIX="$booted" QUILLET_WINE_LINGER=0 bash scripts/wine-run.sh cmd /c exit
WINEPREFIX="$booted" wineserver -w
cp -a "$booted" "$scratch/unit-tests-prefix"
cp -a "$booted" "$scratch/smoke-test-prefix"
say "Wine prefix booted in $((SECONDS - start)) s"

# As root in private network and process namespaces: the tests' sockets meet nothing else,
# and Wine's socket tables, which look through every process, stay small.
start=$SECONDS
unit_tests='WINEPREFIX="$0" "$@"; code=$?; WINEPREFIX="$0" wineserver -k; exit $code'
ctest_run=(ctest --test-dir build-windows --output-on-failure -j "${QUILLET_JOBS:-6}" --timeout 300)
if [ "$(id -u)" -eq 0 ]; then
  unshare --net --pid --fork --mount-proc bash -c "ip link set lo up && $unit_tests" \
    "$scratch/unit-tests-prefix" "${ctest_run[@]}"
else
  bash -c "$unit_tests" "$scratch/unit-tests-prefix" "${ctest_run[@]}"
fi
say "unit tests under Wine passed in $((SECONDS - start)) s"

if [ "$(id -u)" -ne 0 ]; then
  say "smoke test skipped: it needs root for its private network namespace and port 80"
  exit 0
fi
start=$SECONDS
WINEPREFIX="$scratch/smoke-test-prefix" python3 tests/windows/wine_smoke_test.py \
  dist/quillet-hub-windows-x64.zip
say "smoke test under Wine passed in $((SECONDS - start)) s"
