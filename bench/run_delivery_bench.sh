#!/usr/bin/env bash
# Instant delivery to 1000 waiting receivers (see run_bench.sh). Needs root. Optional
# argument: how many lists the sender posts (500).
exec "$(dirname "$0")/run_bench.sh" delivery_bench "$@"
