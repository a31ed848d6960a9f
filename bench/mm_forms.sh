#!/bin/bash
# mm_forms.sh BUILD_DIR [OTHER_BUILD_DIR]
#
# bench/mm_forms (every number form, coordinate and array matrices and a
# right-hand side) on 2 and all processors (taskset), each build's run
# beside the other's in turn, ROUNDS times (default 2): a before/after
# comparison in one run. Environment: FOLDER (the files, default
# /tmp/fullrel3-mm-forms), RUNS (loads per file and run, default 5),
# CPU_SETS (default "0,1 all").
set -euo pipefail
builds=("$1")
[[ $# -ge 2 ]] && builds+=("$2")
folder=${FOLDER:-/tmp/fullrel3-mm-forms}
runs=${RUNS:-5}
rounds=${ROUNDS:-2}
for set in ${CPU_SETS:-0,1 all}; do
  pin=()
  [[ $set != all ]] && pin=(taskset -c "$set")
  for ((r = 1; r <= rounds; ++r)); do
    for b in "${builds[@]}"; do
      echo "== processors $set, round $r: $b"
      "${pin[@]}" "$b/bench/mm_forms" "$folder" "$runs"
    done
  done
done
