#!/bin/bash
# header_cost.sh [SOURCE_DIR]
#
# What the library's headers cost a program to compile: a one-line program
# including <fullrel3/matrix6.h> against one including <vector> and
# <iostream>, each compiled REPEAT times (default 11) with the compiler CXX
# (default g++) as the installed package would (-std=c++20 -ffp-contract=off,
# the two include folders). Prints the fastest and the median time of each,
# their ratio (the target: 1.5 or less) and the preprocessed lines.
set -euo pipefail

src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cxx=${CXX:-g++}
repeat=${REPEAT:-11}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '#include <vector>\n#include <iostream>\nint main() {}\n' > "$work/baseline.cpp"
printf '#include <fullrel3/matrix6.h>\nint main() {}\n' > "$work/library.cpp"
flags=(-std=c++20 -ffp-contract=off -I"$src/include" -I"$src")

# "fastest median" of the compiles of $1
times() {
  for _ in $(seq "$repeat"); do
    /usr/bin/time -f "%e" "$cxx" "${flags[@]}" -c "$1" -o /dev/null 2>&1 | tail -1
  done | sort -n | awk '{t[NR] = $1} END {print t[1], t[int((NR + 1) / 2)]}'
}

read -r base_min base_median < <(times "$work/baseline.cpp")
read -r lib_min lib_median < <(times "$work/library.cpp")
base_lines=$("$cxx" "${flags[@]}" -E "$work/baseline.cpp" | wc -l)
lib_lines=$("$cxx" "${flags[@]}" -E "$work/library.cpp" | wc -l)
printf '%-26s %8s %8s %10s\n' "" fastest median "lines"
printf '%-26s %7ss %7ss %10s\n' "<vector> + <iostream>" "$base_min" "$base_median" "$base_lines"
printf '%-26s %7ss %7ss %10s\n' "<fullrel3/matrix6.h>" "$lib_min" "$lib_median" "$lib_lines"
awk -v a="$lib_median" -v b="$base_median" 'BEGIN {printf "ratio of the medians: %.2f (target: 1.5 or less)\n", a / b}'
