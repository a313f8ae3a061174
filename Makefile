# SPDX-License-Identifier: MIT
# A thin front for CMake: `make`, `make demo`, `make check`, `make install`.
#   BUILD=dir       build folder (default: build)
#   PREFIX=dir      where `make install` puts bankcut, its manual pages, its
#                   bash completion, its documents and examples (default:
#                   /usr/local); `make uninstall` removes them again
#   WERROR=ON       treat warnings as errors
#   SANITIZE=ON     build with AddressSanitizer and UndefinedBehaviorSanitizer
#   PORTABLE=ON     leave out every call Linux alone has, as on macOS or a BSD
#                   (read when BUILD is configured; `make check-portable`)
#   CHECK_JOBS=n    tests `make check` runs at a time (default: 2)
#   CXX=clang++     the compiler (read when BUILD is configured first)
#   BUILD_WIN=dir   build folder of `make windows` (default: build-win)
#   ARCH=name       the machine of `make arch` and `make check-arch`: i686,
#                   aarch64, s390x or mips64el (default: i686)
#   BUILD_ARCH=dir  build folder of `make arch` (default: build-ARCH)
#   ARCH_GCONV=dir  iconv's converters for ARCH, for `make check-arch`
#   ARCH_SKIP=re    command-line tests `make check-arch` leaves out
#   BUILD_MACOS=dir build folders of `make macos`, one for each machine
#                   under it (default: build-macos)
#   BUILD_STATIC=dir  build folder of `make static` (default: build-static)
#   ZIG_DIR=dir     where tools/get-zig keeps zig for `make macos` and
#                   `make static` (default: build-zig)
#   ZIG=path        another zig for both (default: the one in ZIG_DIR)
#   BUILD_FUZZ=dir  build folder of `make fuzz` (default: build-fuzz)
#   BUILD_PKG=dir   build folder of `make package` (default: build-package)
#   DEB_BUILD_OPTIONS=nocheck  `make package` without running the tests
#   SOURCE_DATE_EPOCH=seconds  the time stamp of everything in the zip
#                   (default: the time of the last commit); the Debian
#                   packages take their changelog's

BUILD ?= build
PREFIX ?= /usr/local
WERROR ?= OFF
SANITIZE ?= OFF
PORTABLE ?= OFF

.PHONY: all configure tool demo capabilities check bench install uninstall clean windows check-windows lint fuzz \
	fuzz-build soak package package-windows release-build arch check-arch check-arch-unit macos static check-static \
	package-static check-portable

# The zip takes every time stamp from here, so that the same commit gives
# the same bytes; outside a git checkout it is left to the caller.
ifeq ($(origin SOURCE_DATE_EPOCH),undefined)
SOURCE_DATE_EPOCH := $(shell git -C "$(CURDIR)" log -1 --format=%ct 2>/dev/null)
endif
ifneq ($(SOURCE_DATE_EPOCH),)
export SOURCE_DATE_EPOCH
endif

# Ninja where it is installed, Makefiles elsewhere. CMake reads this only for
# a folder it configures first; a folder keeps the generator it was made with.
export CMAKE_GENERATOR ?= $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)

CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(CXX) \
	-DBANKCUT_WERROR=$(WERROR) -DBANKCUT_SANITIZE=$(SANITIZE) -DBANKCUT_PORTABLE=$(PORTABLE)

all: configure
	cmake --build $(BUILD)

configure:
	$(CONFIGURE) -DBANKCUT_TESTS=ON >/dev/null

# The tool alone, which needs nothing but a compiler: a folder configured
# here first leaves the tests (and GoogleTest) out until `make check` or
# `make` turns them on.
CONFIGURE_TOOL = $(CONFIGURE) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DBANKCUT_TESTS=OFF) >/dev/null
tool:
	$(CONFIGURE_TOOL)
	cmake --build $(BUILD) --target bankcut

# Splits the bundled example bank into a fresh folder and lists what it wrote.
demo: tool
	rm -rf $(BUILD)/demo
	mkdir -p $(BUILD)/demo
	cd $(BUILD)/demo && $(abspath $(BUILD))/bankcut $(CURDIR)/examples/demo $(CURDIR)/examples/demo
	@echo
	ls -l $(BUILD)/demo

# In CI (CI=true) a test that lacks a capability of the machine (FUSE,
# tracing, append-only folders, the Japanese locales) fails, and the run
# first checks that all of them are there, naming the one that is missing.
# Elsewhere such a test skips, naming it.
ifeq ($(CI),true)
export CI
endif
capabilities:
	$(if $(filter true,$(CI)),tools/check-capabilities,@:)

# The tests share no state, and run CHECK_JOBS at a time.
CHECK_JOBS ?= 2
check: capabilities all
	ctest --test-dir $(BUILD) --output-on-failure --parallel $(CHECK_JOBS)

# The whole suite once more against the path of a system without Linux's
# own calls (unnamed files, openat2, copy_file_range, renameat2), built in
# BUILD_PORTABLE: files written under a hidden name and renamed without
# replacing, names walked part by part.
BUILD_PORTABLE ?= build-portable
check-portable:
	$(MAKE) check BUILD=$(BUILD_PORTABLE) PORTABLE=ON

# Speed and memory on generated banks, on tmpfs and on the build folder's
# disk: bankcut next to bench/floor.cpp and cp, in turns, BENCH_ROUNDS rounds;
# and the start-up of the static build beside the floor's, where zig is at
# hand in ZIG_DIR (`make static` fetches it). Like `tool`, it needs nothing
# but a compiler.
BENCH_ROUNDS ?= 7
bench:
	$(CONFIGURE_TOOL)
	cmake --build $(BUILD) --target bankcut_bench
	$(if $(wildcard $(ZIG_DIR)/package/zig),$(MAKE) static)
	$(BUILD)/bankcut_bench $(BENCH_ROUNDS) $(if $(wildcard $(ZIG_DIR)/package/zig),$(abspath $(BUILD_STATIC))/bankcut)

# The tool as the Debian package has it (see `package`), stripped, with its
# pages, completion, documents and examples under PREFIX. What it put there,
# and the folders it made, are noted under PREFIX, in share/doc/bankcut/,
# for `make uninstall`.
install: release-build
	tools/install $(BUILD_PKG) $(PREFIX)

# Removes exactly what `make install` put under PREFIX (and DESTDIR), and
# the folders it made when they are empty.
uninstall:
	tools/uninstall $(PREFIX)

# bankcut.exe for 64-bit Windows, cross-built with MinGW-w64 into BUILD_WIN.
BUILD_WIN ?= build-win
windows:
	cmake -S . -B $(BUILD_WIN) -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
		-DBANKCUT_TESTS=OFF -DBANKCUT_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD_WIN)

# The command-line tests once more, against bankcut.exe under Wine, in a
# Wine prefix of their own that is made first and removed afterwards.
check-windows: capabilities all windows
	BUILD=$(BUILD) BUILD_WIN=$(BUILD_WIN) tests/wine/check

# bankcut and its unit tests for another of Debian's architectures (ARCH),
# cross-built with Debian's cross compiler (g++-i686-linux-gnu and its
# siblings) into BUILD_ARCH. GoogleTest is built there from its sources.
ARCH ?= i686
BUILD_ARCH ?= build-$(ARCH)
arch:
	cmake -S . -B $(BUILD_ARCH) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/linux-$(ARCH).cmake \
		-DBANKCUT_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD_ARCH)

# The unit tests of that build, and the command-line tests of this one
# against its bankcut, both under qemu's user-mode emulator
# (qemu-user-static). The tests that watch the tool's system calls skip:
# strace would see the emulator's. The cross compiler's C library comes
# without the converters of iconv: ARCH_GCONV names a folder of them for
# ARCH, which `tools/get-gconv ARCH DIR` fetches from that machine's libc6
# package; without them the conversions to and from code page 932 fail in
# the tests.
ARCH_GCONV ?=
# The command-line tests left out there, as a ctest pattern: those that
# run the tool hundreds of times over what the unit tests of the machine
# check already take minutes under the emulator.
ARCH_SKIP ?=
ARCH_ENV = $(if $(ARCH_GCONV),env GCONV_PATH=$(abspath $(ARCH_GCONV)))
# The locales of the encoding tests are made once more in BUILD_ARCH, in
# that machine's byte order.
ARCH_LOCALES = ja_JP:UTF-8:ja_JP.UTF-8 ja_JP:SHIFT_JIS:ja_JP.SJIS ja_JP:EUC-JP:ja_JP.EUC-JP \
	en_US:ISO-8859-1:en_US.ISO-8859-1
# The unit tests alone, for a machine whose differences from this one they
# show as well as the command-line tests would.
check-arch-unit: arch
	$(ARCH_ENV) ctest --test-dir $(BUILD_ARCH) --output-on-failure --parallel $(CHECK_JOBS)

check-arch: capabilities all check-arch-unit
	rm -rf $(BUILD_ARCH)/locales && mkdir $(BUILD_ARCH)/locales
	for made in $(ARCH_LOCALES); do set -- $$(echo $$made | tr : ' '); \
		localedef -c --$$(cat $(BUILD_ARCH)/byte-order) -i $$1 -f $$2 $(BUILD_ARCH)/locales/$$3 >/dev/null 2>&1 || true; \
	done
	BANKCUT_RUNNER="$(ARCH_ENV) $$(cat $(BUILD_ARCH)/runner)" BANKCUT_RUNNER_BINARY=$(abspath $(BUILD_ARCH))/bankcut \
		BANKCUT_RUNNER_LOCALES=$(abspath $(BUILD_ARCH))/locales \
		ctest --test-dir $(BUILD) --label-regex cli $(if $(ARCH_SKIP),--exclude-regex '$(ARCH_SKIP)') \
		--output-on-failure --parallel $(CHECK_JOBS)

# bankcut for macOS, on Intel and on Apple's processors, cross-built with
# zig's C++ compiler (see cmake/zig-macos.cmake) into BUILD_MACOS/x86_64
# and BUILD_MACOS/arm64. Built, not run: nothing here runs a macOS
# program, so the tests are left out.
BUILD_MACOS ?= build-macos
MACOS_MACHINES = x86_64 arm64
ZIG_DIR ?= build-zig
ZIG ?=
FIND_ZIG = $(if $(ZIG),$(abspath $(ZIG)),$$(tools/get-zig $(ZIG_DIR)))
macos:
	zig=$(FIND_ZIG) && for machine in $(MACOS_MACHINES); do \
		cmake -S . -B $(BUILD_MACOS)/$$machine -DCMAKE_BUILD_TYPE=Release \
			-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/macos-$$machine.cmake -DBANKCUT_ZIG="$$zig" \
			-DBANKCUT_TESTS=OFF -DBANKCUT_WERROR=$(WERROR) >/dev/null && \
		cmake --build $(BUILD_MACOS)/$$machine --target bankcut || exit 1; \
	done

# One bankcut for x86_64 Linux that runs on any distribution: musl and
# libc++ linked whole by zig's C++ compiler (zig 0.11, which
# tools/get-zig fetches from the npm registry into ZIG_DIR), stripped, in
# BUILD_STATIC. It reads the locale's name itself and converts with its own
# tables, as it finds no locales of the C library where it runs.
BUILD_STATIC ?= build-static
static:
	zig=$(FIND_ZIG) && cmake -S . -B $(BUILD_STATIC) -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/linux-x86_64-static.cmake -DBANKCUT_ZIG="$$zig" \
		-DBANKCUT_TESTS=OFF -DBANKCUT_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD_STATIC) --target bankcut

# The command-line tests of this build once more, against the static
# bankcut, which runs as the tool built beside them does: nothing skips.
check-static: capabilities all static
	BANKCUT_RUNNER_BINARY=$(abspath $(BUILD_STATIC))/bankcut \
		ctest --test-dir $(BUILD) --label-regex cli --output-on-failure --parallel $(CHECK_JOBS)

# The randomized end-to-end check, for as many cases as SOAK_SECONDS allows
# (make check runs a few hundred). A case that differs prints its seed.
SOAK_SECONDS ?= 600
soak: all
	BANKCUT_SOAK_SECONDS=$(SOAK_SECONDS) $(BUILD)/tests/cli_tests --gtest_filter='Randomized.*'

# The libFuzzer targets under fuzz/, built by clang into BUILD_FUZZ, each run
# for FUZZ_SECONDS.
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = name_list names bank_entry
fuzz: fuzz-build
	tools/fuzz $(BUILD_FUZZ) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-build:
	cmake -S . -B $(BUILD_FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DBANKCUT_FUZZ=ON -DBANKCUT_TESTS=OFF -DBANKCUT_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD_FUZZ)

# clang-format, clang-tidy and cppcheck over both builds.
lint: all windows fuzz-build
	BUILD=$(BUILD) BUILD_WIN=$(BUILD_WIN) BUILD_FUZZ=$(BUILD_FUZZ) tools/lint

# The tool as the Debian package builds it (see debian/rules): with the
# compiler and linker flags, every hardening feature included, that Debian
# builds its packages with, and no others (CMake's build type None), in
# BUILD_PKG. Needs dpkg-dev; without it (`make install` on another system)
# the tool is built with CMake's Release flags alone.
BUILD_PKG ?= build-package
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
release-build:
	cmake -S . -B $(BUILD_PKG) -DCMAKE_BUILD_TYPE=$(if $(shell command -v dpkg-buildflags 2>/dev/null),None,Release) \
		-DBANKCUT_TESTS=OFF -DBANKCUT_WERROR=$(WERROR) \
		-DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CXXFLAGS 2>/dev/null) $$($(DEB_FLAGS) CPPFLAGS 2>/dev/null)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS 2>/dev/null)" >/dev/null
	cmake --build $(BUILD_PKG) --target bankcut

# The Debian source package and the .deb of the commit HEAD, built as
# Debian builds them: tools/debian-source makes the upstream tarball of the
# commit (with git archive; uncommitted edits are left out) and unpacks it
# in BUILD_PKG with the commit's debian/ beside it, and dpkg-buildpackage
# leaves the source package, the .deb and their .changes in BUILD_PKG. A
# commit that no release tag marks is a snapshot, whose version names it.
# The tests run in the build unless DEB_BUILD_OPTIONS holds nocheck. Needs
# git and the Build-Depends of debian/control. The time stamp is the
# changelog's, as dpkg-buildpackage takes it by itself, and nothing of this
# make reaches it, so a build of that source tree or of the .dsc gives the
# same bytes. The modes inside a
# package follow the umask of its build: 022 makes them the same for
# everyone.
package:
	rm -rf $(BUILD_PKG)/bankcut_* $(BUILD_PKG)/bankcut-*
	umask 022 && source=$$(tools/debian-source $(BUILD_PKG)) && cd "$$source" && \
		env -u SOURCE_DATE_EPOCH -u MAKEFLAGS -u MFLAGS -u MAKELEVEL dpkg-buildpackage -us -uc

# The zip for Windows: bankcut.exe, README.txt, NEWS.txt, LICENSE.txt and
# the examples.
package-windows: windows
	umask 022 && cmake --build $(BUILD_WIN) --target package

# The tarball of the static build for any x86_64 Linux,
# bankcut-RELEASE-linux-x86_64.tar.gz in BUILD_STATIC: the binary, its
# manual pages, the bash completion, README.md, NEWS, LICENSE and the
# examples (tools/package-static).
package-static: static
	tools/package-static $(BUILD_STATIC)

clean:
	rm -rf $(BUILD) $(BUILD_WIN) $(BUILD_FUZZ) $(BUILD_PKG) $(BUILD_ARCH) $(BUILD_MACOS)
	rm -rf $(BUILD) $(BUILD_WIN) $(BUILD_FUZZ) $(BUILD_PKG) $(BUILD_ARCH) $(BUILD_STATIC)
