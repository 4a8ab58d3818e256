# Two entry points for a fresh Debian 12 machine: `make run` and `make test`.
# Both install the Debian packages that are missing, configure and build.

BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# The last four run the accessibility check over AT-SPI (tests/app/atspi_check.py).
PACKAGES   := g++ cmake make libgtest-dev qt6-base-dev python3-pyatspi at-spi2-core xvfb dbus-daemon
BENCH_PACKAGES := libbenchmark-dev miller jq python3 time
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps bench-deps configure build run test test-asan bench install clean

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

bench-deps: deps
	$(call install_missing,$(BENCH_PACKAGES))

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

# Google Benchmark programs and the throughput comparison (SIZE_MB of generated NDJSON).
bench: bench-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DDUNMARROW_BUILD_BENCHMARKS=ON
	cmake --build $(BUILD) -j $(JOBS)
	./$(BUILD)/bench/engine_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
	bench/throughput.sh $(BUILD)/dunmarrow $${SIZE_MB:-256}

# Installs under PREFIX (default /usr/local); DESTDIR stages a package tree.
PREFIX ?= /usr/local
install: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS)
	$(if $(DESTDIR),,$(if $(filter /usr%,$(PREFIX)),$(SUDO))) cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-asan
