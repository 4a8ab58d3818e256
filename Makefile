# Two entry points for a fresh Debian 12 machine: `make run` and `make test`.
# Both install the Debian packages that are missing, configure and build.

BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# The last four run the accessibility check over AT-SPI (tests/app/atspi_check.py); the
# compression libraries read compressed sources (pkg-config finds libzstd); unicode-data
# is what the lower-case table is checked against; python3-distributed runs the test of
# dunmarrow-dask.
PACKAGES   := g++ cmake make libgtest-dev qt6-base-dev pkg-config zlib1g-dev libzstd-dev liblzma-dev libbz2-dev \
              python3-pyatspi at-spi2-core xvfb dbus-daemon unicode-data python3-distributed
BENCH_PACKAGES := libbenchmark-dev libsimdjson-dev miller jq python3 time nodejs unzip bc
# `make package`: dpkg-shlibdeps (dpkg-dev) and file find the package's dependencies.
PACKAGE_PACKAGES := dpkg-dev file gzip
# Excel workbooks: libxlsxwriter-dev writes them (pkg-config finds it), python3-openpyxl
# reads them back in the tests (with /usr/bin/python3).
PACKAGES   += libxlsxwriter-dev python3-openpyxl
# `make package-check`: the checkers of the package's desktop entry, manual page and files.
PACKAGE_CHECK_PACKAGES := desktop-file-utils groff-base man-db lintian
FUZZ_PACKAGES := clang libclang-rt-14-dev cmake make
# `make checks`: the fuzz packages and the formatting check's clang-format.
CHECK_PACKAGES := clang-format
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps bench-deps package-deps fuzz-deps configure build run test test-asan checks bench fuzz install \
        package package-check clean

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

fuzz-deps:
	$(call install_missing,$(FUZZ_PACKAGES))

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/dunmarrow

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UBSan, in a build folder of their own.
# ASAN_TARGETS builds only those targets (the window program only when named) and
# ASAN_LABELS runs only the tests of those labels (a ctest regular expression such as 'engine|textio'); both empty: everything.
ASAN_TARGETS ?=
ASAN_LABELS ?=
test-asan: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DDUNMARROW_SANITIZE=ON \
	  -DDUNMARROW_WITH_WINDOW=$(if $(ASAN_TARGETS),OFF,ON)
	cmake --build $(BUILD)-asan -j $(JOBS) $(if $(ASAN_TARGETS),--target $(ASAN_TARGETS))
	ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS) $(if $(ASAN_LABELS),-L '$(ASAN_LABELS)')

# What CI runs after `make test`, each step failing the run (tools/ci-checks.sh): the
# core's and the command line's tests under ASan and UBSan, the conversion tests under
# ThreadSanitizer, every fuzz target for CHECK_FUZZ_SECONDS and the formatting of the
# C++ files changed by the last commit (or since the branch left main).
CHECK_FUZZ_SECONDS ?= 30
checks: deps fuzz-deps
	$(call install_missing,$(CHECK_PACKAGES))
	JOBS=$(JOBS) FUZZ_SECONDS=$(CHECK_FUZZ_SECONDS) tools/ci-checks.sh

# Google Benchmark programs, the throughput comparison (SIZE_MB of generated NDJSON) and the
# comparison with the parse floor and DuckDB (QUICK=1 leaves out its 1 GB input).
bench: bench-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DDUNMARROW_BUILD_BENCHMARKS=ON
	cmake --build $(BUILD) -j $(JOBS)
	./$(BUILD)/bench/engine_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
	bench/throughput.sh $(BUILD)/dunmarrow $${SIZE_MB:-256}
	bench/vs_floor.sh $(BUILD)/dunmarrow

# libFuzzer targets (clang, AddressSanitizer, UBSan) in a build folder of their own, each
# run for FUZZ_SECONDS on a corpus kept in $(BUILD)-fuzz/corpus/TARGET; FUZZ_TARGETS
# picks some of them. A broken rule or sanitizer report stops with the input saved as
# $(BUILD)-fuzz/crash-TARGET-* and the end of $(BUILD)-fuzz/TARGET.log shown.
FUZZ_TARGETS ?= Utf8Fuzzer CSVParserFuzzer SettingsFileFuzzer ParseLineFuzzer LineReaderFuzzer SourceDecoderFuzzer \
                JsonSplitterFuzzer
FUZZ_SECONDS ?= 120
fuzz: fuzz-deps
	cmake -S bench/fuzz -B $(BUILD)-fuzz -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(BUILD)-fuzz/corpus/$$t; \
	  if [ -d bench/fuzz/seeds/$$t ]; then cp -n bench/fuzz/seeds/$$t/* $(BUILD)-fuzz/corpus/$$t/; fi; \
	  dict=; if [ -f bench/fuzz/$$t.dict ]; then dict=-dict=bench/fuzz/$$t.dict; fi; \
	  echo "== $$t for $(FUZZ_SECONDS) s"; \
	  $(BUILD)-fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=10 $$dict \
	    -artifact_prefix=$(BUILD)-fuzz/crash-$$t- $(BUILD)-fuzz/corpus/$$t > $(BUILD)-fuzz/$$t.log 2>&1 \
	    || { tail -n 40 $(BUILD)-fuzz/$$t.log; exit 1; }; \
	  tail -n 1 $(BUILD)-fuzz/$$t.log; \
	done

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
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz build-tsan
