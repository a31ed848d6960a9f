#!/bin/bash
# whole_job.sh BUILD_DIR
#
# The whole job through a scripted standard input (key 1, the file name, a
# key, key 4, a key, Esc) at orders 200, 1000 and 3000 and for a slowly
# converging system of order 3000, beside the same job done by
# peer_numpy.py: wall time as the median of several runs (time_runs), peak
# memory from /usr/bin/time -v. Then where the time goes at the largest
# order, and the order-3 example, median of many runs. Environment: REPEAT
# (runs per case; default 3), EXAMPLE_RUNS (default 51), ORDERS (default
# "200:fast 1000:fast 3000:fast 3000:slow"), CPUS (a taskset list such as
# 0,1: both programs then run pinned to those processors), FORM (the number
# form of the data files, one of gen_system's: repr, e18, g17, ...).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: whole_job.sh BUILD_DIR}" && pwd)
prog=$build/fullrel3
gen=$build/bench/gen_system
timer=$build/bench/time_runs
repeat=${REPEAT:-3}
example_runs=${EXAMPLE_RUNS:-51}
cases=${ORDERS:-"200:fast 1000:fast 3000:fast 3000:slow"}
python=/usr/bin/python3
# Some machines set these for old OpenBLAS builds; they slow a current one,
# so the numpy commands alone run without them.
numpy_env=(/usr/bin/env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE)
# Pinned, OpenBLAS gets one thread per processor it may use.
if [[ -n ${CPUS:-} ]]; then
  numpy_env+=(OPENBLAS_NUM_THREADS="$(taskset -c "$CPUS" nproc)")
fi

# Both programs run on the same processors when CPUS is set.
pin=()
if [[ -n ${CPUS:-} ]]; then
  command -v taskset > /dev/null || { echo "CPUS needs taskset (Debian package util-linux)" >&2; exit 1; }
  pin=(taskset -c "$CPUS")
fi

for f in "$prog" "$gen" "$timer"; do
  [[ -x $f ]] || { echo "missing $f: build the fullrel3 and bench targets first" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (Debian package time)" >&2; exit 1; }

work=$(mktemp -d /tmp/fullrel3-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ours" "$work/numpy"

echo "== Whole job: machine"
echo "cores: $(nproc)${CPUS:+, both programs pinned to processors $CPUS}; cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "LANG=${LANG:-} (console text is converted to UTF-8 under a UTF-8 locale)"
have_numpy=1
if ! "$python" -c 'import numpy' 2>/dev/null; then
  have_numpy=0
  echo "numpy: not installed for $python (Debian package python3-numpy); numpy columns skipped"
else
  "${numpy_env[@]}" "$python" - <<'EOF'
import numpy
line = "numpy %s" % numpy.__version__
try:
    import threadpoolctl
    info = threadpoolctl.threadpool_info()
    blas = [i for i in info if i.get("user_api") == "blas"]
    if blas:
        line += "; BLAS: " + ", ".join(
            "%s %s (%s kernel, %s threads)" % (i.get("internal_api"), i.get("version"),
                                              i.get("architecture"), i.get("num_threads"))
            for i in blas)
    else:
        line += "; BLAS: not reported by threadpoolctl (reference BLAS?)"
except ImportError:
    line += "; BLAS kernel unknown (python3-threadpoolctl not installed)"
print(line)
EOF
fi

# Keys: 1, the name, Enter; a key ends the load; 4 solves; a key; Esc.
script_for() { printf '1%s\nk4k\033' "$1" > "$2"; }
# Load only: 1, the name, Enter, a key, Esc.
load_script_for() { printf '1%s\nk\033' "$1" > "$2"; }

# Median wall time of $repeat runs of "$@" with stdin from $1 (shifted) and
# stdout to /dev/null, in seconds (time_runs: millisecond resolution).
median_wall() {
  local input=$1
  shift
  "${pin[@]}" "$timer" "$repeat" "$input" "$@" | awk '{ printf "%.3f\n", $2 / 1000 }'
}

# Peak memory in kB of one more such run, as /usr/bin/time -v reports it.
peak_kb() {
  local input=$1 log=$work/time.log
  shift
  "${pin[@]}" /usr/bin/time -v -o "$log" "$@" < "$input" > /dev/null
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$log"
}

# The step count our program shows, from one extra run whose screen is kept
# (only the step line is looked at; in UTF-8 or in code page 866).
steps_line='(?:\xd0\xa7\xd0\xb8\xd1\x81\xd0\xbb\xd0\xbe \xd1\x88\xd0\xb0\xd0\xb3\xd0\xbe\xd0\xb2'
steps_line+='|\x97\xa8\xe1\xab\xae \xe8\xa0\xa3\xae\xa2): \K[0-9]+'
our_steps() {
  local k
  k=$(cd "$1" && "$prog" < "$2" | LC_ALL=C grep -a -o -P "$steps_line" | tail -1)
  echo "${k:-?}"
}

# Largest difference between the solutions of two report files (last n lines).
solution_gap() {
  "$python" - "$@" <<'EOF'
import sys
n = int(sys.argv[3])
def tail(path):
    lines = open(path, "rb").read().split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return [float(v) for v in lines[-n:]]
a, b = tail(sys.argv[1]), tail(sys.argv[2])
print("%.1e" % max(abs(p - q) for p, q in zip(a, b)))
EOF
}

echo
echo "== Whole job: load, echo, solve, screen, report, Esc (median of $repeat runs)"
printf '%6s %5s %6s %9s %9s %9s %11s %11s %7s %9s\n' \
  n kind steps "ours s" "ours MB" "limit MB" "numpy s" "numpy MB" ratio "max |dx|"
declare -A ours_wall
for c in $cases; do
  n=${c%%:*}
  kind=${c##*:}
  # The program takes names of at most 19 characters: it runs in $work and
  # reads the system by its short name there; numpy runs in a folder of its own.
  name=s${n}${kind:0:1}.txt
  data=$work/ours/$name
  "$gen" "$n" 1 "$kind" ${FORM:+- "$FORM"} > "$data"
  script_for "$name" "$work/input"
  wall=$(cd "$work/ours" && median_wall "$work/input" "$prog")
  kb=$(cd "$work/ours" && peak_kb "$work/input" "$prog")
  ours_wall[$n:$kind]=$wall
  steps=$(our_steps "$work/ours" "$work/input")
  lines=$(wc -l < "$work/ours/result.txt")
  if [[ $lines -ne $((2 * n + 5)) ]]; then
    echo "result.txt of order $n has $lines lines, not $((2 * n + 5))" >&2
  fi
  limit=$(awk -v n="$n" 'BEGIN { printf "%.1f", (1.15 * 8 * n * n + 20 * 1048576) / 1e6 }')
  ours_mb=$(awk -v kb="$kb" 'BEGIN { printf "%.1f", kb * 1024 / 1e6 }')
  if [[ $have_numpy -eq 1 ]]; then
    peer=("${numpy_env[@]}" "$python" "$here/peer_numpy.py" "$data")
    nwall=$(cd "$work/numpy" && median_wall /dev/null "${peer[@]}" 2>/dev/null)
    nkb=$(cd "$work/numpy" && peak_kb /dev/null "${peer[@]}" 2>/dev/null)
    numpy_mb=$(awk -v kb="$nkb" 'BEGIN { printf "%.1f", kb * 1024 / 1e6 }')
    ratio=$(awk -v a="$nwall" -v b="$wall" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "inf" }')
    gap=$(solution_gap "$work/ours/result.txt" "$work/numpy/result.txt" "$n")
  else
    nwall=- numpy_mb=- ratio=- gap=-
  fi
  printf '%6s %5s %6s %9s %9s %9s %11s %11s %7s %9s\n' \
    "$n" "$kind" "$steps" "$wall" "$ours_mb" "$limit" "$nwall" "$numpy_mb" "$ratio" "$gap"
done
echo "(s: median wall time of $repeat runs; MB: peak resident set of one more run from"
echo " /usr/bin/time -v, 10^6 bytes; limit = 1.15 * 8n^2 bytes + 20 MiB; ratio = numpy s / ours s;"
echo " max |dx| = largest difference of the two reports' solutions: ours 6 places, numpy %14.6f)"

# Where the time goes at the largest order: the load alone (load, echo, Esc)
# against the whole job, and the cost of one step inside the program.
largest=$(for c in $cases; do echo "${c%%:*}"; done | sort -n | tail -1)
if [[ -n ${ours_wall[$largest:fast]:-} ]]; then
  load_script_for "s${largest}f.txt" "$work/input_load"
  lwall=$(cd "$work/ours" && median_wall "$work/input_load" "$prog")
  lkb=$(cd "$work/ours" && peak_kb "$work/input_load" "$prog")
  echo
  echo "== Breakdown at order $largest (ours)"
  echo "load + echo + Esc:                   $lwall s (peak $((lkb / 1024)) MiB)"
  echo "solve screen, solve, report (rest):  $(awk -v a="${ours_wall[$largest:fast]}" -v b="$lwall" 'BEGIN { printf "%.3f", a - b }') s"
  # One step: the same system solved with tolerance 0 (key 2) and a step
  # limit (key 3) of 50 and then of 350 steps.
  printf '20\n350\n1s%sf.txt\nk4k\033' "$largest" > "$work/input_50"
  printf '20\n3350\n1s%sf.txt\nk4k\033' "$largest" > "$work/input_350"
  w50=$(cd "$work/ours" && median_wall "$work/input_50" "$prog")
  w350=$(cd "$work/ours" && median_wall "$work/input_350" "$prog")
  awk -v a="$w350" -v b="$w50" -v n="$largest" 'BEGIN {
    printf "one step (350 against 50 steps):     %.2f ms, %.3f ns an element of A\n",
      (a - b) / 300 * 1e3, (a - b) / 300 / (n * n) * 1e9 }'
fi

echo
echo "== Whole job at order 3 (the example), start-up included"
example=$work/ours/system3.txt
printf '3\n10  1  1  12\n 2 10  1  13\n 2  2 10  14\n' > "$example"
script_for system3.txt "$work/input3"
(cd "$work/ours" && "${pin[@]}" "$timer" "$example_runs" "$work/input3" "$prog")
if [[ $have_numpy -eq 1 ]]; then
  echo "numpy peer, same job:"
  (cd "$work/numpy" && "${pin[@]}" "$timer" 11 /dev/null "${numpy_env[@]}" "$python" "$here/peer_numpy.py" \
    "$example" 2>/dev/null)
fi
