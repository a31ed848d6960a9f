#!/usr/bin/env bash
# Builds the Debian package from a copy of the tree, so that neither the
# build's files under debian/ nor the packages dpkg-buildpackage writes next
# to the source folder land in the working tree.
# Usage: debian/build-deb.sh [OUTDIR]   (default: build-deb)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$src/build-deb}" && cd "${1:-$src/build-deb}" && pwd)

version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
upstream=${version%-*}
project=$(sed -n 's/^project(fullrel3 VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
if [ "$upstream" != "$project" ]; then
  echo "debian/changelog is at $upstream, CMakeLists.txt at $project" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/fullrel3-$upstream"
mkdir "$tree"
tar -C "$src" --exclude=./.git --exclude='./build*' --exclude='__pycache__' -cf - . |
  tar -C "$tree" -xf -

jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
(cd "$tree" && dpkg-buildpackage -us -uc -b -j"$jobs")

shopt -s nullglob
rm -f "$out"/fullrel3*_"$version"_* "$out"/libfullrel3-dev_"$version"_* \
  "$out"/python3-fullrel3_"$version"_*
mv "$work"/*.deb "$work"/*.ddeb "$work"/*.changes "$work"/*.buildinfo "$out"/
# Any E: tag fails the build; CI (FULLREL3_LINTIAN=required) insists on the check.
if command -v lintian >/dev/null; then
  lintian --fail-on error "$out"/fullrel3_"$version"_*.changes
elif [ "${FULLREL3_LINTIAN:-}" = required ]; then
  echo "build-deb.sh: lintian is not installed" >&2
  exit 1
else
  echo "build-deb.sh: lintian is not installed; the package is not checked" >&2
fi
ls "$out"/fullrel3_"$version"_*.deb
