#!/bin/bash
# soft_vs_x87.sh X87_BUILD SOFT_BUILD
#
# The build with the x87 extended type against the one with the software
# type forced (-DFULLREL3_SOFT_EXTENDED=ON), both made with
# -DFULLREL3_BENCH=ON, in one run and on the same core: a solver step at
# order 3000 on one thread (bench_matrix's BM_SolverStep, ROUNDS rounds,
# the two builds taking turns), then the whole job at order 1000 (load,
# echo, solve, screen, report) on that core and on all, REPEAT runs each.
# Medians; the ratio is software / x87. Environment: ROUNDS (default 5),
# REPEAT (default 5), CORE (default: the first this shell may run on).
set -euo pipefail

x87=$(cd "${1:?usage: soft_vs_x87.sh X87_BUILD SOFT_BUILD}" && pwd)
soft=$(cd "${2:?usage: soft_vs_x87.sh X87_BUILD SOFT_BUILD}" && pwd)
rounds=${ROUNDS:-5}
repeat=${REPEAT:-5}
core=${CORE:-$(taskset -cp $$ | sed 's/.*: //; s/[,-].*//')}

for b in "$x87" "$soft"; do
  for f in fullrel3 bench/bench_matrix bench/gen_system bench/time_runs; do
    [[ -x $b/$f ]] || { echo "missing $b/$f (configure with -DFULLREL3_BENCH=ON)" >&2; exit 1; }
  done
done

work=$(mktemp -d /tmp/fullrel3-soft.XXXXXX)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== Software extended type against the x87: one run, core $core"
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); load: $(cut -d' ' -f1-3 /proc/loadavg)"

# One solver step, ns per element of A, each build in turn.
: > "$work/step.x87"
: > "$work/step.soft"
for ((r = 0; r < rounds; ++r)); do
  for kind in x87 soft; do
    b=$x87
    [[ $kind == soft ]] && b=$soft
    taskset -c "$core" "$b/bench/bench_matrix" --benchmark_filter='BM_SolverStep/n:3000/threads:1/' \
      --benchmark_min_time=0.5 2> /dev/null |
      sed -n 's/.*time_per_element=\([0-9.]*\)\(.s\).*/\1 \2/p' |
      awk '{ f = $2 == "ps" ? 0.001 : $2 == "us" ? 1000 : 1; print $1 * f }' >> "$work/step.$kind"
  done
done
step_x87=$(median < "$work/step.x87")
step_soft=$(median < "$work/step.soft")

# The whole job at order 1000.
"$x87/bench/gen_system" 1000 1 fast > "$work/s1000.txt"
printf '1s1000.txt\nk4k\033' > "$work/input"
job() {  # build, taskset arguments...
  local b=$1
  shift
  (cd "$work" && "$@" "$b/bench/time_runs" "$repeat" "$work/input" "$b/fullrel3" | awk '{ print $2 }')
}
job_x87_one=$(job "$x87" taskset -c "$core")
job_soft_one=$(job "$soft" taskset -c "$core")
job_x87_all=$(job "$x87" env)
job_soft_all=$(job "$soft" env)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-40s %12s %12s %7s\n' "" x87 software ratio
printf '%-40s %9.3f ns %9.3f ns %7s\n' "solver step, order 3000, 1 thread (/elem)" \
  "$step_x87" "$step_soft" "$(ratio "$step_soft" "$step_x87")"
printf '%-40s %9.0f ms %9.0f ms %7s\n' "whole job, order 1000, core $core" \
  "$job_x87_one" "$job_soft_one" "$(ratio "$job_soft_one" "$job_x87_one")"
printf '%-40s %9.0f ms %9.0f ms %7s\n' "whole job, order 1000, $(nproc) cores" \
  "$job_x87_all" "$job_soft_all" "$(ratio "$job_soft_all" "$job_x87_all")"
