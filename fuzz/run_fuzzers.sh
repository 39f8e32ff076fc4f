#!/usr/bin/env bash
# Runs every fuzz target of a QUILLET_FUZZ build, one after another, for SECONDS each,
# starting from a temporary copy of its seeds (and with fuzz/<target>.dict when there is
# one) so the repository is never written.
# Fails at the first target that crashes, times out or leaks, printing the end of its
# log and where the input that did it was kept. With KEEP_DIR the grown corpora are kept.
set -euo pipefail
build=${1:?usage: run_fuzzers.sh BUILD_DIR SECONDS [KEEP_DIR]}
seconds=${2:?usage: run_fuzzers.sh BUILD_DIR SECONDS [KEEP_DIR]}
keep=${3:-}
seeds_root="$(cd "$(dirname "$0")" && pwd)/corpus"
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-fuzz.XXXXXX")

for seeds in "$seeds_root"/*/; do
  name=$(basename "$seeds")
  dir="$work/$name"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp "$seeds"* "$dir/corpus/"
  dict=()
  [ -f "$seeds_root/../$name.dict" ] && dict=(-dict="$seeds_root/../$name.dict")
  # -close_fd_mask=1: routes print console lines on stdout; sanitizer reports use stderr.
  if ! "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -close_fd_mask=1 \
       -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "${dict[@]}" "$dir/corpus" \
       > "$dir/log" 2>&1; then
    tail -n 60 "$dir/log"
    echo "fuzz: $name FAILED; its input is in $dir/artifacts/" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log")
  echo "fuzz: $name ok: $runs inputs in ${seconds}s ($rate/s), corpus $(ls "$dir/corpus" | wc -l) files"
done

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp -r "$work"/. "$keep"/
  echo "fuzz: corpora and logs kept in $keep"
fi
rm -rf "$work"
