#!/bin/bash
# run_all.sh BUILD_DIR
#
# All benchmarks of a build made with -DFULLREL3_BENCH=ON (make bench): the
# Google Benchmarks of the number forms, the product and the solver step and
# the phases of a run, then the whole job beside NumPy (whole_job.sh). BENCH_MIN_TIME sets Google
# Benchmark's --benchmark_min_time (seconds, default 0.1); BENCH_FILTER its
# --benchmark_filter. Installs the Debian packages the comparison needs when
# they are missing and apt-get can be used.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run_all.sh BUILD_DIR}" && pwd)
min_time=${BENCH_MIN_TIME:-0.1}
filter=${BENCH_FILTER:-.}

# python3-numpy with OpenBLAS is the peer; time gives /usr/bin/time -v.
need=()
[[ -x /usr/bin/time ]] || need+=(time)
/usr/bin/python3 -c 'import numpy' 2>/dev/null || need+=(python3-numpy)
/usr/bin/python3 -c 'import threadpoolctl' 2>/dev/null || need+=(python3-threadpoolctl)
dpkg -s libopenblas0-pthread > /dev/null 2>&1 || need+=(libopenblas0-pthread)
if [[ ${#need[@]} -gt 0 ]]; then
  if [[ $(id -u) -eq 0 ]] && command -v apt-get > /dev/null; then
    echo "installing ${need[*]}"
    apt-get install -y -qq "${need[@]}" > /dev/null 2>&1 ||
      { apt-get update -qq > /dev/null 2>&1 && apt-get install -y -qq "${need[@]}" > /dev/null 2>&1; } ||
      echo "could not install ${need[*]}; going on without" >&2
  else
    echo "missing ${need[*]} (Debian packages); going on without" >&2
  fi
fi

gbench=(--benchmark_min_time="$min_time" --benchmark_filter="$filter")
echo "== Number text form: reader and writer"
"$build/bench/bench_numtext" "${gbench[@]}"
echo
echo "== Matrix product and solver step (per element of A)"
"$build/bench/bench_matrix" "${gbench[@]}"
echo
echo "== Phases of the whole job one by one"
"$build/bench/bench_phases" "${gbench[@]}"
echo
"$here/whole_job.sh" "$build"
echo
echo "== What the library's headers cost a program's compile"
"$here/header_cost.sh" "$here/.."
