#!/bin/bash
# sparse_job.sh BUILD_DIR [FOLDER]
#
# The sparse families side by side: generates the three systems into FOLDER
# (default /tmp/fullrel3-sparse; kept for later runs), then for each prints
# sparse_speed (the load in MB/s, a step against its memory floor) and the
# whole job, wall time of one run each, of fullrel3 (read A and b, STEPS
# steps, the solution printed and written with --solution), SciPy (mmread,
# a vectorised Jacobi loop on CSR, mmwrite) and PETSc (mmread, Richardson
# with Jacobi, mmwrite), on all processors and pinned to two (taskset -c
# 0,1). Environment: STEPS (default 100), FAMILIES (default "grid2d grid3d
# pagerank"), PETSC_DIR (default Debian's real PETSc 3.18).
set -euo pipefail

build=$(cd "${1:?usage: sparse_job.sh BUILD_DIR [FOLDER]}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
folder=${2:-/tmp/fullrel3-sparse}
steps=${STEPS:-100}
families=${FAMILIES:-"grid2d grid3d pagerank"}
export PETSC_DIR=${PETSC_DIR:-/usr/lib/petscdir/petsc3.18/x86_64-linux-gnu-real}
python=/usr/bin/python3
mkdir -p "$folder"

wall() {  # wall time of a command, in seconds, its output dropped
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

for family in $families; do
  a=$folder/$family.mtx b=$folder/$family-b.mtx
  [[ -f $a ]] || "$build/bench/gen_sparse" "$family" "$a" "$b"
  echo "== $family"
  "$build/bench/sparse_speed" "$a" "$b" 20
  # Peak memory of the whole job against the bound: twice the compressed
  # rows (12 bytes an entry, 8 a row), the five vectors (40 bytes a row), 20 MB.
  if [[ -x /usr/bin/time ]]; then
    read -r n _ nnz < <(grep -v '^%' "$a" | head -n 1)
    peak=$( { /usr/bin/time -f %M "$build/fullrel3" -n 3 "$a" --rhs="$b" > /dev/null || true; } 2>&1 | tail -n 1)
    printf 'peak memory %d MB; the bound %d MB\n' $((peak / 1024)) \
      $(((2 * (12 * nnz + 8 * n) + 40 * n) / 1048576 + 20))
  fi
  echo "-- on 2 processors"
  taskset -c 0,1 "$build/bench/sparse_speed" "$a" "$b" 20 2
  for cpus in all 0,1; do
    pin=()
    [[ $cpus == all ]] || pin=(taskset -c "$cpus")
    ours=$(wall "${pin[@]}" "$build/fullrel3" -t 0 -n "$steps" --solution="$folder/x.mtx" "$a" \
      --rhs="$b" || true)
    theirs=$(wall "${pin[@]}" "$python" "$here/peer_sparse.py" scipy "$a" "$b" "$steps" \
      "$folder/x-scipy.mtx")
    petsc=$(wall "${pin[@]}" "$python" "$here/peer_sparse.py" petsc "$a" "$b" "$steps" \
      "$folder/x-petsc.mtx")
    printf 'whole job, %s processors, %d steps: fullrel3 %.2f s, SciPy %.2f s (%.1fx), PETSc %.2f s (%.1fx)\n' \
      "$cpus" "$steps" "$ours" "$theirs" "$(echo "$theirs / $ours" | bc -l)" "$petsc" \
      "$(echo "$petsc / $ours" | bc -l)"
  done
done
