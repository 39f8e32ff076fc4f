#!/usr/bin/env bash
# The connection status's cost on the receiver endpoints (bench/status_bench.cpp): builds
# it (Release, in build-bench/ or QUILLET_BUILD_DIR) and runs it on loopback. Needs wrk.
#   bench/run_status_bench.sh [seconds per round] [rounds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLET_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target status_bench -j6 >/dev/null
exec "$build/bench/status_bench" "$@"
