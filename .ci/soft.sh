#!/usr/bin/env bash
# The portable build: the whole suite for aarch64 and the end-to-end tests
# and comparison for riscv64, each under qemu-user, against this machine's
# x87 build (make test-aarch64, make test-riscv64). Installs what is missing:
# the cross compilers, qemu-user and GoogleTest's sources, all packages of
# this machine's own architecture. The aarch64 suite has no MPFR for its
# target: the MPFR reference of the software type runs in the x86 builds.
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/lib.sh

need=()
command -v aarch64-linux-gnu-g++ >/dev/null || need+=(g++-aarch64-linux-gnu)
command -v riscv64-linux-gnu-g++ >/dev/null || need+=(g++-riscv64-linux-gnu)
command -v qemu-aarch64 >/dev/null && command -v qemu-riscv64 >/dev/null || need+=(qemu-user)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
apt_install "${need[@]}"

jobs=$(nproc)
make test-aarch64 JOBS="$jobs"
make test-riscv64 JOBS="$jobs"
