#!/usr/bin/env bash
# CI for the Windows build: the cross compiler and Wine when missing, then
# the standalone .exe, its imports, and its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/lib.sh

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
# wine brings wine and wineboot, with_wine.sh's commands; wine64 the 64-bit loader.
command -v wineboot >/dev/null && command -v wine64 >/dev/null || need+=(wine wine64)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
apt_install "${need[@]}"

jobs=$(nproc)
make windows JOBS="$jobs"
# Only the DLLs every Windows has: the runtimes are linked in.
imports=$(x86_64-w64-mingw32-objdump -p build-windows/fullrel3.exe | awk '/DLL Name:/ {print $3}')
echo "fullrel3.exe imports:" $imports
for dll in $imports; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll) ;;
    *) echo "unexpected DLL import: $dll" >&2; exit 1 ;;
  esac
done
make test-windows JOBS="$jobs"
