# Thin driver over CMake: `make run` starts the program, `make test` runs
# every test, `make install` and `make deb` install and package it.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all configure build run test test-soft test-sanitize test-aarch64 test-riscv64 bench \
	install deb windows test-windows clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/fullrel3

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-soft
	$(MAKE) test-sanitize

# The whole suite on a build with the software extended type forced, its
# screens and files required to equal this build's byte for byte.
test-soft: build
	cmake -S . -B $(BUILD)-soft -DCMAKE_BUILD_TYPE=Release -DFULLREL3_SOFT_EXTENDED=ON \
	  -DFULLREL3_REFERENCE_PROGRAM=$(abspath $(BUILD))/fullrel3
	cmake --build $(BUILD)-soft -j $(JOBS)
	ctest --test-dir $(BUILD)-soft --output-on-failure -j $(JOBS)

# Cross builds with Debian's g++-<arch>-linux-gnu, run under qemu-user; the
# standard CMake cross variables are all they need.
cross_flags = -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=$(1) \
  -DCMAKE_C_COMPILER=$(1)-linux-gnu-gcc -DCMAKE_CXX_COMPILER=$(1)-linux-gnu-g++ \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$(call emulator,$(1),;)"
# qemu-user with the cross toolchain's libraries first: a Debian multiarch
# libc for the same processor (installed with libmpfr-dev:arm64, say) must
# not be loaded beside the toolchain's own loader.
emulator = qemu-$(1)$(2)-L$(2)/usr/$(1)-linux-gnu$(2)-E$(2)LD_LIBRARY_PATH=/lib

# The whole suite for aarch64 (GoogleTest built for it), the screens and
# files of every end-to-end run required to equal this build's. Linked
# statically as well: a dynamically linked test that loaded the multiarch
# C library beside the toolchain's loader hung at its first thread start.
test-aarch64: build
	cmake -S . -B $(BUILD)-aarch64 -DCMAKE_BUILD_TYPE=Release $(call cross_flags,aarch64) \
	  -DCMAKE_EXE_LINKER_FLAGS=-static \
	  -DFULLREL3_REFERENCE_PROGRAM=$(abspath $(BUILD))/fullrel3
	cmake --build $(BUILD)-aarch64 -j $(JOBS)
	ctest --test-dir $(BUILD)-aarch64 --output-on-failure -j $(JOBS)

# The program alone for riscv64 (no GoogleTest), then the end-to-end tests
# and the comparison with this build on it.
test-riscv64: build
	cmake -S . -B $(BUILD)-riscv64 -DCMAKE_BUILD_TYPE=Release $(call cross_flags,riscv64) \
	  -DBUILD_TESTING=OFF
	cmake --build $(BUILD)-riscv64 -j $(JOBS)
	cd tests/e2e && FULLREL3=$(abspath $(BUILD)-riscv64)/fullrel3 \
	  FULLREL3_EMULATOR="$(call emulator,riscv64, )" \
	  FULLREL3_REFERENCE=$(abspath $(BUILD))/fullrel3 python3 -m unittest discover -p 'test_*.py'
	cd tests/e2e && FULLREL3_EMULATOR="$(call emulator,riscv64, )" \
	  python3 compare_builds.py $(abspath $(BUILD)-riscv64)/fullrel3 $(abspath $(BUILD))/fullrel3

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFULLREL3_SANITIZE=ON
	cmake --build $(BUILD)-asan -j $(JOBS)
	ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS)

bench:
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DFULLREL3_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	bench/run_all.sh $(BUILD)-bench

# The program, its man page, README, LICENSE, CHANGELOG and the examples
# under $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, built from a copy of the tree; the .deb ends up in
# $(BUILD)-deb.
deb:
	debian/build-deb.sh $(BUILD)-deb

# fullrel3.exe for Windows, cross-built with mingw-w64 (posix threads):
# $(BUILD)-windows/fullrel3.exe, standing alone.
MINGW ?= x86_64-w64-mingw32
WINDOWS_CMAKE = -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=$(MINGW)-gcc-posix \
	-DCMAKE_CXX_COMPILER=$(MINGW)-g++-posix -DCMAKE_BUILD_TYPE=Release

windows:
	cmake -S . -B $(BUILD)-windows $(WINDOWS_CMAKE) -DBUILD_TESTING=OFF
	cmake --build $(BUILD)-windows -j $(JOBS)

# The Windows build's unit tests, and its end-to-end tests against the
# native build, under Wine in a fresh prefix.
test-windows: build
	cmake -S . -B $(BUILD)-wine $(WINDOWS_CMAKE) -DBUILD_TESTING=ON \
	  -DCMAKE_CROSSCOMPILING_EMULATOR=$(CURDIR)/tests/e2e/windows/wine.sh \
	  -DFULLREL3_REFERENCE_PROGRAM=$(abspath $(BUILD))/fullrel3
	cmake --build $(BUILD)-wine -j $(JOBS)
	tests/e2e/windows/with_wine.sh ctest --test-dir $(BUILD)-wine --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-bench $(BUILD)-soft $(BUILD)-aarch64 $(BUILD)-riscv64 \
	  $(BUILD)-deb $(BUILD)-windows $(BUILD)-wine
