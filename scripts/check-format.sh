#!/usr/bin/env bash
# Fails, naming the files, when a C++ source differs from what clang-format makes of it
# under .clang-format. `clang-format -i FILE...` mends them.
set -euo pipefail
cd "$(dirname "$0")/.."
report=$(git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror 2>&1) && exit 0
echo "check-format: these files differ from .clang-format (run clang-format -i on them):" >&2
grep -oE '^[^:]+\.(cpp|h):[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u |
  sed 's/^/  /' >&2 || echo "$report" >&2
exit 1
