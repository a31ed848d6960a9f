#!/bin/sh
# The emulator of the Windows tests: runs a Windows program under Wine,
# quietly, in the prefix that with_wine.sh set up.
: "${WINEPREFIX:?run the Windows tests through tests/e2e/windows/with_wine.sh}"
export WINEPREFIX
export WINEDEBUG=-all
if command -v wine >/dev/null 2>&1; then exec wine "$@"; fi
exec wine64 "$@"
