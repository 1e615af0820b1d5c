# make          build build/tapwright and build/basketeer
# make test     install what is missing, build, run the whole suite (plain, the unit tests built with
#               clang and libc++ as on macOS, then the whole suite under ASan+UBSan)
# make fuzz     run every fuzz target in turn, FUZZ_SECONDS in all (default 600), shared equally
# make bench    build the benchmarks (Release, Google Benchmark) and run them (BENCH_FLAGS)
# make demo     a whole shopping run on a simulated phone with stand-in models; its pages stay in demo-output/
# make bench-run  the user's wait: a simulated shopping run under a real phone's and model's latency, on 1, 2, 3 phones

JOBS ?= $(shell (nproc || sysctl -n hw.ncpu) 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 600
BENCH_FLAGS ?=
CMAKE_FLAGS ?=
# One libFuzzer program per tests/fuzz/fuzz_*.cpp; its seeds are in tests/fuzz/corpus/<name without fuzz_>.
FUZZ_TARGETS := $(sort $(basename $(notdir $(wildcard tests/fuzz/fuzz_*.cpp))))
# Apple's clang comes without libFuzzer: on macOS the fuzz build uses Homebrew's LLVM.
ifeq ($(shell uname),Darwin)
FUZZ_LLVM := $(shell brew --prefix llvm 2>/dev/null)/bin/
endif
FUZZ_CC ?= $(FUZZ_LLVM)clang
FUZZ_CXX ?= $(FUZZ_LLVM)clang++
# CMake's own makefiles run as sub-makes of this one and would announce every directory they
# enter; started afresh they show only the build's progress, as a plain build does.
CMAKE_BUILD = env -u MAKELEVEL -u MAKEFLAGS -u MFLAGS cmake --build

.PHONY: all build setup test test-plain test-libcxx test-sanitize fuzz bench bench-run demo clean

all: build

setup:
	@scripts/setup

build:
	@cmake -S . -B build $(CMAKE_FLAGS) >/dev/null
	@$(CMAKE_BUILD) build -j $(JOBS)

test: setup
	@$(MAKE) --no-print-directory test-plain
	@$(MAKE) --no-print-directory test-libcxx
	@$(MAKE) --no-print-directory test-sanitize

test-plain: build
	cd build && ctest --output-on-failure -j $(JOBS)

# macOS's toolchain: clang with LLVM's libc++, which words some errors differently, compares
# differently under C++20 and warns of other things. The programs and the unit tests are built
# with it (unoptimised, to keep the build short) and the unit tests run; the black-box tests,
# which see the same code through the programs, run in the other two steps.
LIBCXX_CXX ?= clang++
test-libcxx:
	@CXX=$(LIBCXX_CXX) cmake -S . -B build-libcxx -DLIBCXX=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) >/dev/null
	@$(CMAKE_BUILD) build-libcxx -j $(JOBS) --target tapwright basketeer tapwright-mcp platform_tests runrecord_tests tapwright_tests basketeer_tests
	cd build-libcxx && ctest --output-on-failure -j $(JOBS) -E '^e2e\.'

test-sanitize:
	@cmake -S . -B build-sanitize -DSANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@$(CMAKE_BUILD) build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

# FUZZ_SECONDS is the whole run's budget, divided equally among the targets, less the second by
# which libFuzzer may overrun its limit (at least a second each). What a target finds is kept as
# build-fuzz/findings/<target>-crash-... with its log beside it; the run stops there.
fuzz:
	@WITH_FUZZ=1 scripts/setup
	@CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B build-fuzz -DFUZZ=ON -DBUILD_TESTING=OFF $(CMAKE_FLAGS) >/dev/null
	@$(CMAKE_BUILD) build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	@mkdir -p build-fuzz/findings
	@seconds=$$(( $(FUZZ_SECONDS) / $(words $(FUZZ_TARGETS)) - 1 )); [ $$seconds -ge 1 ] || seconds=1; \
	for target in $(FUZZ_TARGETS); do \
		name=$${target#fuzz_}; \
		mkdir -p build-fuzz/corpus/$$name; \
		echo "$$target: $$seconds s"; \
		build-fuzz/$$target -max_total_time=$$seconds -max_len=4096 -timeout=10 \
			-artifact_prefix=build-fuzz/findings/$$target- build-fuzz/corpus/$$name tests/fuzz/corpus/$$name \
			2>build-fuzz/findings/$$target.log || { tail -n 40 build-fuzz/findings/$$target.log; exit 1; }; \
		grep "^Done" build-fuzz/findings/$$target.log || true; \
	done

bench:
	@WITH_BENCH=1 scripts/setup
	@cmake -S . -B build-bench -DBENCH=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@$(CMAKE_BUILD) build-bench -j $(JOBS) --target benchmarks
	build-bench/benchmarks $(BENCH_FLAGS)

# The build's progress goes to standard error, so standard output carries only the report. The
# page tests' browser is the test set-up's business, not the demo's. The trace and the pages go to
# demo-output/ (replaced at each demo), whose paths end the console.
demo:
	@WITH_BROWSER=0 scripts/setup
	@cmake -S . -B build $(CMAKE_FLAGS) >/dev/null
	@$(CMAKE_BUILD) build -j $(JOBS) --target tapwright basketeer >&2
	@python3 tests/support/demo.py

# Six candidates, a fresh cache, the latency profile of tests/support/latency.py ("default", or
# STAND_IN_LATENCY); several minutes. Not part of `make test`. BENCH_RUN_FLAGS="--replay --phones 1"
# compares runs without replay, a first run that records and a repeated one.
bench-run:
	@WITH_BROWSER=0 scripts/setup
	@cmake -S . -B build $(CMAKE_FLAGS) >/dev/null
	@$(CMAKE_BUILD) build -j $(JOBS) --target tapwright basketeer >&2
	@python3 bench/shopping_run.py --build-dir build $(BENCH_RUN_FLAGS)

clean:
	rm -rf build build-sanitize build-libcxx build-fuzz build-bench
