#!/usr/bin/env bash
# Builds the hub (Release, in build-bench/ or QUILLET_BUILD_DIR) and runs one of the
# whole-program benchmarks in a private network namespace. Needs root.
#   bench/run_bench.sh terminal_bench            the terminal endpoints against nginx
#   bench/run_bench.sh load_test [seconds] [ms]  1000 clients: 1 sender, 999 receivers
#   bench/run_bench.sh delivery_bench [posts]    1000 receivers waiting for changes
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
name="${1:?which benchmark: terminal_bench, load_test or delivery_bench}"
shift
build="${QUILLET_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target quillet-hub quillet-setup program_dir_resources wait_floor -j5 >/dev/null
QUILLET_BUILD_DIR="$build" exec /usr/bin/python3 "$root/bench/$name.py" "$@"
