#!/bin/sh
# Runs a command (the Windows tests) with a fresh Wine prefix in a scratch
# folder: Wine is set up first and its server kept up for the whole command,
# so that each program starts in a fraction of a second; all is removed
# after.
set -eu
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/fullrel3-wine.XXXXXX")
export WINEPREFIX
export WINEDEBUG=-all
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
wineboot -i >/dev/null 2>&1
wineserver -w
wineserver -p
# Wine's own services start with its first program. Started here, they hold
# no pipe of a test open (a test would wait for them to end).
if command -v wine >/dev/null 2>&1; then wine=wine; else wine=wine64; fi
$wine cmd /c exit </dev/null >/dev/null 2>&1 || true
status=0
"$@" || status=$?
exit $status
