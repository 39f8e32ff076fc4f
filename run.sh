#!/usr/bin/env bash
# Installs what running the hub needs and is missing, builds the hub (Release, without the
# tests), prepares the working directory (the repository root: route/ with its databases,
# .env) and starts the hub on port 80. ./test.sh installs the test tools.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh --run
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF > /dev/null
cmake --build build-release --target quillet-hub quillet-setup program_dir_resources
./build-release/quillet-setup .
# Port 80 needs root (or CAP_NET_BIND_SERVICE) on Linux.
if [ "$(id -u)" -ne 0 ] && command -v sudo > /dev/null; then
  exec sudo --preserve-env=SECRET_KEY ./build-release/quillet-hub
fi
exec ./build-release/quillet-hub
