# Thin driver over the presets of CMakePresets.json: `make run` builds the
# program alone and starts it, `make test` runs every test, `make install`
# and `make deb` install and package it. Each preset builds in its own
# folder: build/ for release (BUILD=... puts it elsewhere), build-<preset>/
# for the others.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
MAKEFLAGS += --no-print-directory

.PHONY: all build run test test-soft test-sanitize test-tsan test-clang test-aarch64 \
	test-riscv64 bench bench-build install deb windows test-windows clean

all: build

preset_dir = $(if $(filter release,$(1)),$(BUILD),build-$(1))

# configure PRESET [ARGS]: a configure that fails leaves no cache behind, and
# no folder when it made the folder, so the next make starts afresh.
define configure
	@echo cmake --preset $(1) -B $(call preset_dir,$(1)) $(2) $(CMAKE_FLAGS)
	@new=; [ -d $(call preset_dir,$(1)) ] || new=1; \
	cmake --preset $(1) -B $(call preset_dir,$(1)) $(2) $(CMAKE_FLAGS) || { \
	  if [ -n "$$new" ]; then rm -rf $(call preset_dir,$(1)); else rm -f $(call preset_dir,$(1))/CMakeCache.txt; fi; \
	  exit 1; }
endef

# The build whose screens the others must equal.
reference = -DFULLREL3_REFERENCE_PROGRAM=$(abspath $(BUILD))/fullrel3

# The program alone: g++, cmake and make are all it needs. A folder already
# configured (with tests, by make test) is kept as it is.
$(BUILD)/CMakeCache.txt:
	$(call configure,release)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target fullrel3 -j $(JOBS)

# Started in examples/, where the example systems are read by their names.
run: build
	cd examples && $(abspath $(BUILD))/fullrel3

# The unit and end-to-end tests of the release build, then the whole suite
# again on the software extended type and under the sanitizers.
test:
	$(call configure,release,-DBUILD_TESTING=ON)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-soft
	$(MAKE) test-sanitize

# The whole suite on a build with the software extended type forced, its
# screens and files required to equal build/fullrel3's byte for byte.
test-soft: build
	$(call configure,soft,$(reference))
	cmake --build --preset soft -j $(JOBS)
	ctest --preset soft -j $(JOBS)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	$(call configure,asan)
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The unit tests under ThreadSanitizer: the worker pool is lock-free.
test-tsan:
	$(call configure,tsan)
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# Everything built with clang++ and -Werror, and its unit tests.
test-clang:
	$(call configure,clang)
	cmake --build --preset clang -j $(JOBS)
	ctest --preset clang -j $(JOBS)

# The whole suite for aarch64 (GoogleTest built for it from /usr/src/googletest)
# under qemu-user, the screens and files of every end-to-end run required to
# equal build/fullrel3's. qemu takes the cross toolchain's libraries first, and
# the binaries are linked statically: a Debian multiarch C library of the same
# processor, where one is installed, is never loaded beside the toolchain's.
test-aarch64: build
	$(call configure,aarch64,$(reference))
	cmake --build --preset aarch64 -j $(JOBS)
	ctest --preset aarch64 -j $(JOBS)

# The program alone for riscv64, then the end-to-end tests and the comparison
# with build/fullrel3 on it, under qemu-user.
riscv_emulator = qemu-riscv64 -L /usr/riscv64-linux-gnu -E LD_LIBRARY_PATH=/lib
test-riscv64: build
	$(call configure,riscv64)
	cmake --build --preset riscv64 -j $(JOBS)
	cd tests/e2e && FULLREL3=$(CURDIR)/build-riscv64/fullrel3 \
	  FULLREL3_EMULATOR="$(riscv_emulator)" \
	  FULLREL3_REFERENCE=$(abspath $(BUILD))/fullrel3 python3 -m unittest discover -p 'test_*.py'
	cd tests/e2e && FULLREL3_EMULATOR="$(riscv_emulator)" \
	  python3 compare_builds.py $(CURDIR)/build-riscv64/fullrel3 $(abspath $(BUILD))/fullrel3

# The benchmarks: bench-build only builds them, bench runs them as well.
bench-build:
	$(call configure,bench)
	cmake --build --preset bench -j $(JOBS)

bench: bench-build
	bench/run_all.sh build-bench

# The program, its man page, README, LICENSE, CHANGELOG and the examples
# under $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, built from a copy of the tree; the .deb ends up in
# build-deb/.
deb:
	debian/build-deb.sh build-deb

# fullrel3.exe for Windows, cross-built with mingw-w64 (posix threads):
# build-windows/fullrel3.exe, standing alone.
windows:
	$(call configure,windows)
	cmake --build --preset windows -j $(JOBS)

# The Windows build's unit tests, and its end-to-end tests against the
# native build, under Wine in a fresh prefix.
test-windows: build
	$(call configure,wine,$(reference))
	cmake --build --preset wine -j $(JOBS)
	tests/e2e/windows/with_wine.sh ctest --test-dir build-wine --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-soft build-asan build-tsan build-clang build-aarch64 build-riscv64 \
	  build-windows build-wine build-bench build-deb
