# Two entry points for a fresh Debian 12 machine: `make run` and `make test`.
# Both install the Debian packages that are missing, configure and build.

BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
PACKAGES   := g++ cmake make libgtest-dev qt6-base-dev
BENCH_PACKAGES := libbenchmark-dev libsimdjson-dev miller jq python3 time nodejs
# `make package`: dpkg-shlibdeps (dpkg-dev) and file find the package's dependencies.
PACKAGE_PACKAGES := dpkg-dev file gzip
# `make package-check`: the checkers of the package's desktop entry, manual page and files.
PACKAGE_CHECK_PACKAGES := desktop-file-utils groff-base man-db lintian
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps bench-deps package-deps configure build run test test-asan bench install package \
        package-check clean

all: build

define install_missing
	@missing=""; for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update && $(SUDO) DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

# npm: Debian's package, unless the installed Node.js brings its own (its vendor's builds do).
bench-deps: deps
	$(call install_missing,$(BENCH_PACKAGES))
	@command -v npm >/dev/null 2>&1 || { echo "Installing: npm"; \
	  $(SUDO) apt-get update && $(SUDO) DEBIAN_FRONTEND=noninteractive apt-get install -y npm; }

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/dunmarrow

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UBSan, in a build folder of their own.
test-asan: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DDUNMARROW_SANITIZE=ON
	cmake --build $(BUILD)-asan -j $(JOBS)
	ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS)

# Google Benchmark programs, the throughput comparison (SIZE_MB of generated NDJSON) and the
# comparison with the parse floor and DuckDB (QUICK=1 leaves out its 1 GB input).
bench: bench-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DDUNMARROW_BUILD_BENCHMARKS=ON
	cmake --build $(BUILD) -j $(JOBS)
	./$(BUILD)/bench/engine_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
	bench/throughput.sh $(BUILD)/dunmarrow $${SIZE_MB:-256}
	bench/vs_floor.sh $(BUILD)/dunmarrow

# Installs under PREFIX (default /usr/local); DESTDIR stages a package tree.
PREFIX ?= /usr/local
install: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS)
	$(if $(DESTDIR),,$(if $(filter /usr%,$(PREFIX)),$(SUDO))) cmake --install $(BUILD)

# A Debian package, $(BUILD)/dunmarrow_VERSION-1_ARCH.deb, of what `make install` installs,
# under /usr; `apt-get install ./$(BUILD)/dunmarrow_*.deb` installs it with what it needs.
package-deps: deps
	$(call install_missing,$(PACKAGE_PACKAGES))

package: package-deps configure
	cmake --build $(BUILD) -j $(JOBS) --target package

# The desktop entry, the manual page (no groff warning) and the completion script, then
# lintian's report on the package, for reading: until the project states its licence and
# a maintainer address (DUNMARROW_PACKAGE_MAINTAINER="Name <address>"), lintian reports
# the missing copyright file, changelog and address as errors.
package-check: package
	$(call install_missing,$(PACKAGE_CHECK_PACKAGES))
	desktop-file-validate data/dunmarrow.desktop
	@warnings=$$(groff -man -Tutf8 -ww -z $(BUILD)/data/dunmarrow.1 2>&1); \
	if [ -n "$$warnings" ]; then echo "$$warnings"; exit 1; fi
	bash -n data/dunmarrow.bash-completion
	-lintian $(BUILD)/dunmarrow_*.deb

clean:
	rm -rf $(BUILD) $(BUILD)-asan
