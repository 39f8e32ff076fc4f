#!/usr/bin/env bash
# The 1000-client load test (see run_bench.sh). Needs root. Optional arguments: seconds
# (60), receiver pause in ms (100).
exec "$(dirname "$0")/run_bench.sh" load_test "$@"
