#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, in a private prefix made on first use (about
# 10 s): the emulator CMake uses for cross-built tests, and the way scripts start the .exe.
# The prefix belongs to the user (Wine refuses one owned by someone else).
#
# Wine's sockets are opened by its wineserver, in the wineserver's network namespace: a
# program meant to run inside `unshare --net` needs a prefix whose wineserver is started in
# there too (a copy of a prefix has its own).
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-/tmp/quillet-wine-$(id -u)}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko: the hub needs neither, and Wine would offer to install them.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
linger="${QUILLET_WINE_LINGER:-30}"

for tool in wine wineserver; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "wine-run: missing package wine (no $tool)" >&2
    exit 3
  }
done

# The wineserver and Wine's own services (started by the first program) are started here,
# detached, and kept for a while: started by the program itself they would inherit its
# output, and a caller reading that (ctest) would wait for them to end, seconds per test.
# One caller at a time does this; parallel tests wait for it.
mkdir -p "$WINEPREFIX"
exec 9>"$WINEPREFIX.lock"
flock 9
# (Neither may keep the lock's descriptor, or the lock would last as long as they do.)
if wineserver -p"$linger" </dev/null >/dev/null 2>&1 9>&-; then
  wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
fi
exec 9>&-
exec wine "$@"
