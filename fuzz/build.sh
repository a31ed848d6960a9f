#!/bin/sh
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz, and
# the program they run, with g++ ASan + UBSan, in build-fuzzprog.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-8}

cmake -S "$root" -B "$root/build-fuzzprog" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFULLREL3_SANITIZE=ON -DBUILD_TESTING=OFF
cmake --build "$root/build-fuzzprog" -j "$jobs" --target fullrel3

cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DFULLREL3_FUZZ=ON \
  -DFULLREL3_FUZZ_PROGRAM="$root/build-fuzzprog/fullrel3" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake --build "$root/build-fuzz" -j "$jobs" --target \
  fuzz_number_reader fuzz_element_reader fuzz_number_writer fuzz_key_decoder fuzz_load_solve \
  fuzz_program fuzz_sum_kernel fuzz_matrix_market
