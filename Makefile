# Thin front door to CMake. Every target installs what is missing first.
MAKEFLAGS += --no-print-directory
BUILD ?= build
SAN_BUILD ?= build-sanitize
DEB_BUILD ?= build-deb
JOBS ?= $(shell nproc)
# The tests mostly wait (for the simulated reader, for timers): ctest runs
# four at once per core, the longest first (their COST), but starts none
# while the load average is above twice the cores, so that a machine busy
# with other work is not overrun.
CORES := $(shell nproc)
TEST_JOBS ?= $(shell echo $$(( $(CORES) * 4 )))
TEST_LOAD ?= $(shell echo $$(( $(CORES) * 2 )))
CTEST_FLAGS ?= --output-on-failure -j $(TEST_JOBS) --test-load $(TEST_LOAD)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
PREFIX ?= /usr/local
DESTDIR ?=
# The package is built apart, as a release with Debian's hardening flags.
DEB_FLAGS ?= -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -fcf-protection" \
  "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,relro -Wl,-z,now"

.PHONY: all deps configure build test test-sanitize demo bench install deb format clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DRAVEZO1R_WERROR=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest $(CTEST_FLAGS)

test-sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRAVEZO1R_WERROR=ON -DRAVEZO1R_SANITIZE=ON >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ctest $(CTEST_FLAGS)

# Only the two programs it runs; `make test` builds the rest.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target ravezo1r reader-sim
	@scripts/demo.sh $(BUILD)/bin

bench: build
	@bench/run.sh $(BUILD)/bin

# The programs, man pages and the rest, without the test programs.
install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target package_files
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# ravezo1r_<version>_<arch>.deb in $(DEB_BUILD), then lintian's verdict on it.
deb:
	@scripts/install-deps.sh deb
	@cmake -S . -B $(DEB_BUILD) $(DEB_FLAGS) -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
	@cmake --build $(DEB_BUILD) -j $(JOBS) --target package_files
	@rm -f $(DEB_BUILD)/ravezo1r_*.deb
	@cd $(DEB_BUILD) && cpack -G DEB >/dev/null
	@ls $(DEB_BUILD)/ravezo1r_*.deb
	@lintian --fail-on error $(DEB_BUILD)/ravezo1r_*.deb

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(DEB_BUILD)
