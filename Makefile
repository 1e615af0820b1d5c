# make          build build/tapwright and build/basketeer
# make test     install what is missing, build, run the whole suite (plain, then under ASan+UBSan)
# make fuzz     run the action-parser fuzzer (FUZZ_SECONDS, default 600)
# make bench    build the benchmarks (Release, Google Benchmark) and run them (BENCH_FLAGS)
# make demo     a whole shopping run on a simulated phone with stand-in models

JOBS ?= $(shell (nproc || sysctl -n hw.ncpu) 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 600
BENCH_FLAGS ?=
CMAKE_FLAGS ?=
# CMake's own makefiles run as sub-makes of this one and would announce every directory they
# enter; started afresh they show only the build's progress, as a plain build does.
CMAKE_BUILD = env -u MAKELEVEL -u MAKEFLAGS -u MFLAGS cmake --build

.PHONY: all build setup test test-plain test-sanitize fuzz bench demo clean

all: build

setup:
	@scripts/setup

build:
	@cmake -S . -B build $(CMAKE_FLAGS) >/dev/null
	@$(CMAKE_BUILD) build -j $(JOBS)

test: setup
	@$(MAKE) --no-print-directory test-plain
	@$(MAKE) --no-print-directory test-sanitize

test-plain: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	@cmake -S . -B build-sanitize -DSANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@$(CMAKE_BUILD) build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

fuzz:
	@WITH_FUZZ=1 scripts/setup
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DFUZZ=ON -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@$(CMAKE_BUILD) build-fuzz -j $(JOBS) --target fuzz_action_parser
	@mkdir -p build-fuzz/corpus
	build-fuzz/fuzz_action_parser -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=10 \
		build-fuzz/corpus tests/fuzz/corpus

bench:
	@WITH_BENCH=1 scripts/setup
	@cmake -S . -B build-bench -DBENCH=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-bench -j $(JOBS) --target benchmarks
	build-bench/benchmarks $(BENCH_FLAGS)

# The build's progress goes to standard error, so standard output carries only the report.
demo: setup
	@cmake -S . -B build $(CMAKE_FLAGS) >/dev/null
	@$(CMAKE_BUILD) build -j $(JOBS) --target tapwright basketeer >&2
	@python3 tests/support/demo.py

clean:
	rm -rf build build-sanitize build-fuzz build-bench
