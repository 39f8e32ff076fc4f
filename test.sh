#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite through ctest;
# then the whole suite again under ASan+UBSan, then each fuzz target for a short run, then
# the Windows build under Wine (skipped, with one line, where its packages cannot be had).
# Formatting is checked first, so a drifting file fails in seconds.
set -euo pipefail
cd "$(dirname "$0")"
stage() { echo "test.sh: $1 ($SECONDS s so far)"; }
bash scripts/install-deps.sh
bash scripts/check-format.sh
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j "$jobs"
mkdir -p test-output
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600
stage "tests passed"

# The same suite with AddressSanitizer and UndefinedBehaviorSanitizer (the e2e tests run
# the sanitized binary; QUILLET_SANITIZED lets a test skip what sanitizers cannot check).
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_SANITIZE=ON > /dev/null
cmake --build build-sanitize -j "$jobs"
QUILLET_SANITIZED=1 ctest --test-dir build-sanitize --output-on-failure -j "$jobs" --timeout 600
stage "sanitized tests passed"

# libFuzzer targets, built with clang (quillet-hub too, so a clang-only fault shows);
# each runs 30 s from a copy of its seeds.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLET_FUZZ=ON > /dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_targets quillet-hub
bash fuzz/run_fuzzers.sh build-fuzz 30
stage "fuzzing found nothing"

# The Windows zip cross-built with MinGW-w64, its unit tests and its programs under Wine.
QUILLET_JOBS="$jobs" bash scripts/test-windows.sh
stage "Windows stage done"
