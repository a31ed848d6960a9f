#!/bin/sh
# Runs the eight libFuzzer targets of build-fuzz at once, in the background,
# each for SECONDS (default 1860), on nine cores: one worker each, two for
# the whole program (most of its time is spent in the program).
# Working corpora start from fuzz/corpus and live in $WORK (default
# /tmp/fuzzwork); logs go to /tmp/fuzz-<target>.log, crashes to
# $WORK/artifacts/<target>/. Afterwards, fold a corpus back with
#   build-fuzz/fuzz/fuzz_<t> -merge=1 fuzz/corpus/<t> $WORK/<t>
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-1860}
work=${WORK:-/tmp/fuzzwork}

run() {
  target=$1
  shift
  mkdir -p "$work/$target" "$work/artifacts/$target"
  cp -n "$root/fuzz/corpus/$target"/* "$work/$target"/ 2>/dev/null || true
  nohup "$root/build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" \
    -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -artifact_prefix="$work/artifacts/$target/" "$@" "$work/$target" \
    > "/tmp/fuzz-$target.log" 2>&1 &
  echo "$target: pid $!"
}

run number_reader -fork=1 -timeout=10 -max_len=512 -dict="$root/fuzz/number_reader.dict"
run element_reader -fork=1 -timeout=10 -max_len=2048 -dict="$root/fuzz/number_reader.dict"
run number_writer -fork=1 -timeout=10 -max_len=16
run key_decoder -fork=1 -timeout=10 -max_len=256
run load_solve -fork=1 -timeout=10 -max_len=2048
run sum_kernel -fork=1 -timeout=10 -max_len=4096
run matrix_market -fork=1 -timeout=10 -max_len=4096
run program -fork=2 -timeout=30 -max_len=256 -dict="$root/fuzz/program.dict"
