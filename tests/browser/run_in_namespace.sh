#!/usr/bin/env bash
# Runs console_test.js inside fresh network, PID, mount and UTS namespaces, where the
# hub may take port 80 and its host name resolves to its own address 10.77.0.2 on lo.
# Needs root; exits 77 (skipped) otherwise.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
host_name=quillet-browser
host_address=10.77.0.2

if [ "${QUILLET_IN_NETNS:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the browser test needs root for network namespaces and port 80"
    exit 77
  fi
  if [ ! -d "$here/node_modules/playwright-core" ]; then
    echo "playwright-core is missing: run scripts/install-deps.sh" >&2
    exit 1
  fi
  QUILLET_IN_NETNS=1 exec unshare --net --pid --fork --mount-proc --mount --uts "$0" "$@"
fi

ip link set lo up
hostname "$host_name"
ip addr add "$host_address/32" dev lo
hosts="$(mktemp /tmp/hosts-browser.XXXXXX)"
printf '127.0.0.1 localhost\n%s %s\n' "$host_address" "$host_name" >"$hosts"
mount --bind "$hosts" /etc/hosts
status=0
node "$here/console_test.js" || status=$?
umount /etc/hosts
rm -f "$hosts"
exit "$status"
