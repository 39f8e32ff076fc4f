#!/usr/bin/env bash
# A longer fuzzing run than the tests make: builds the libFuzzer targets with clang in
# build-fuzz/ and runs each for SECONDS (default 600) from its seeds. Pass KEEP_DIR to
# keep the grown corpora and logs. Exits non-zero when a target crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
keep=${2:-}
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLET_FUZZ=ON > /dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_targets
bash fuzz/run_fuzzers.sh build-fuzz "$seconds" ${keep:+"$keep"}
