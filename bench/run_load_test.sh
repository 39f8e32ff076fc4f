#!/usr/bin/env bash
# Builds the hub (Release, in build-bench/) and runs the 1000-client load test in a private
# network namespace. Needs root. Optional arguments: seconds (60), receiver pause in ms (100).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLET_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target quillet-hub quillet-setup program_dir_resources -j8 >/dev/null
QUILLET_BUILD_DIR="$build" exec /usr/bin/python3 "$root/bench/load_test.py" "$@"
