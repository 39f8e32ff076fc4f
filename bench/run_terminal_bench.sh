#!/usr/bin/env bash
# The terminal endpoints' headline benchmark against nginx (see run_bench.sh). Needs root.
exec "$(dirname "$0")/run_bench.sh" terminal_bench "$@"
