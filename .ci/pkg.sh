#!/usr/bin/env bash
# CI: builds the Debian packages, installs the program's and the Python
# module's with dpkg, checks the installed program, man page and module, and
# removes them again.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/lib.sh

# The build tools, the package's test dependencies and lintian, whose gate
# (any E: tag fails) must always run here.
need=()
for pkg in build-essential debhelper dpkg-dev cmake man-db libgtest-dev python3 lintian \
  dh-python python3-dev pybind11-dev python3-numpy; do
  installed "$pkg" || need+=("$pkg")
done
apt_install "${need[@]}"

out=build-deb
FULLREL3_LINTIAN=required debian/build-deb.sh "$out"
version=$(dpkg-parsechangelog -S Version)
deb="$out/fullrel3_${version}_$(dpkg --print-architecture).deb"
pydeb="$out/python3-fullrel3_${version}_$(dpkg --print-architecture).deb"

for pkg in fullrel3 python3-fullrel3; do
  if installed "$pkg"; then
    echo "$pkg is installed already; not touching it" >&2
    exit 1
  fi
done
trap '"${sudo[@]}" dpkg --purge python3-fullrel3 fullrel3 >/dev/null' EXIT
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

# The module, for Debian's Python, gives the installed program's solution.
"${sudo[@]}" dpkg -i "$pydeb"
(cd "$work" && fullrel3 --json --no-report system3.txt >json.txt &&
  /usr/bin/python3 -c '
import json, fullrel3
a, b = fullrel3.read_system("system3.txt")
res = fullrel3.solve(a, b)
js = json.load(open("json.txt"))
assert fullrel3.__file__.startswith("/usr/lib/python3/dist-packages/"), fullrel3.__file__
assert (res.status, res.steps, res.x.tolist()) == (js["status"], js["steps"], js["solution"])
assert fullrel3.__version__ == "'"${version%-*}"'"
')
rm -rf "$work"
echo "packages $deb and $pydeb: installed, checked and removed"
