#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite through ctest.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j "$jobs"
mkdir -p test-output
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
