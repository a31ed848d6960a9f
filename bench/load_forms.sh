#!/bin/bash
# load_forms.sh BUILD_DIR [OTHER_BUILD_DIR]
#
# bench/load_forms (order 3000, every number form) on 1, 2 and all
# processors (taskset), each build's run beside the other's in turn, ROUNDS
# times (default 2): a before/after comparison in one run. Environment:
# ORDER (default 3000), RUNS (loads per form and run, default 5), CPU_SETS
# (default "2 0,1 all").
set -euo pipefail
builds=("$1")
[[ $# -ge 2 ]] && builds+=("$2")
order=${ORDER:-3000}
runs=${RUNS:-5}
rounds=${ROUNDS:-2}
for set in ${CPU_SETS:-2 0,1 all}; do
  pin=()
  [[ $set != all ]] && pin=(taskset -c "$set")
  for ((r = 1; r <= rounds; ++r)); do
    for b in "${builds[@]}"; do
      echo "== processors $set, round $r: $b"
      "${pin[@]}" "$b/bench/load_forms" "$order" "$runs"
    done
  done
done
