#!/usr/bin/env bash
# CI: builds the Debian package, installs it with dpkg, checks the installed
# program and man page, and removes the package again.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/lib.sh

# The build tools, the package's test dependencies and lintian, whose gate
# (any E: tag fails) must always run here.
need=()
for pkg in build-essential debhelper dpkg-dev cmake man-db libgtest-dev python3 lintian; do
  installed "$pkg" || need+=("$pkg")
done
apt_install "${need[@]}"

out=build-deb
FULLREL3_LINTIAN=required debian/build-deb.sh "$out"
version=$(dpkg-parsechangelog -S Version)
deb="$out/fullrel3_${version}_$(dpkg --print-architecture).deb"

if installed fullrel3; then
  echo "fullrel3 is installed already; not touching it" >&2
  exit 1
fi
trap '"${sudo[@]}" dpkg --purge fullrel3 >/dev/null' EXIT
# Minimal images leave out manual pages and documentation; keep this package's.
"${sudo[@]}" dpkg -i --path-include='/usr/share/man/man1/fullrel3.1*' \
  --path-include='/usr/share/doc/fullrel3/*' "$deb"

test "$(fullrel3 --version)" = "fullrel3 ${version%-*}"
test "$(man -w fullrel3)" = /usr/share/man/man1/fullrel3.1.gz
# The installed program on an installed example, from a folder of its own.
work=$(mktemp -d)
cp /usr/share/doc/fullrel3/examples/system3.txt "$work"/
(cd "$work" && printf '1system3.txt\nk4k\033' | fullrel3 >/dev/null)
test "$(wc -l <"$work"/result.txt)" -eq 11
rm -rf "$work"
echo "package $deb: installed, checked and removed"
