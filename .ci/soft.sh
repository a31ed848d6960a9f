#!/usr/bin/env bash
# The portable build: the whole suite for aarch64 and the end-to-end tests
# and comparison for riscv64, each under qemu-user, against this machine's
# x87 build (make test-aarch64, make test-riscv64). Installs what is missing:
# the cross compilers, qemu-user, GoogleTest's sources, and MPFR for aarch64
# (the reference of the software extended type where there is no x87).
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
need=()
command -v aarch64-linux-gnu-g++ >/dev/null || need+=(g++-aarch64-linux-gnu)
command -v riscv64-linux-gnu-g++ >/dev/null || need+=(g++-riscv64-linux-gnu)
command -v qemu-aarch64 >/dev/null && command -v qemu-riscv64 >/dev/null || need+=(qemu-user)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi
if [ ! -f /usr/lib/aarch64-linux-gnu/libmpfr.so ]; then
  # Optional: without it the aarch64 suite leaves the MPFR tests out.
  { dpkg --add-architecture arm64 && apt-get update -q &&
    apt-get install -y -q --no-install-recommends libmpfr-dev:arm64; } ||
    echo "soft.sh: no MPFR for aarch64; its reference tests are left out" >&2
fi

jobs=$(nproc)
make test-aarch64 JOBS="$jobs"
make test-riscv64 JOBS="$jobs"
