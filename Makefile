# make run      installs what building and running need, builds and starts the program
# make test     installs everything the tests use, builds and runs every test
# make install  installs the stripped programs, manual pages, completion and metainfo
#               under PREFIX (default /usr/local; DESTDIR is honoured)
# make install-cli  builds tarnwell-cli alone, without Qt (in build-cli), and installs
#               it with its manual page, completion and catalogues the same way
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

# The programs alone need neither GoogleTest nor Google Benchmark.
PROGRAMS_ONLY = -DTARNWELL_TESTS=OFF -DTARNWELL_BENCH=OFF
EVERYTHING = -DTARNWELL_TESTS=ON -DTARNWELL_BENCH=ON
configure = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(1) $(CMAKE_FLAGS)

.PHONY: all deps build programs test run bench bench-processes screenshots install install-cli \
	clean fuzz

all: build

deps:
	@scripts/install-deps.sh test

build: deps
	$(call configure,$(EVERYTHING))
	cmake --build $(BUILD) -j$(JOBS)

programs:
	@scripts/install-deps.sh run
	$(call configure,$(PROGRAMS_ONLY))
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

run: programs
	@scripts/run.sh $(BUILD)

# make bench            the in-process benchmarks of the build that ships
#                       (RelWithDebInfo, as make build), then whole tarnwell-cli
#                       processes against dd, and a loudness target against
#                       ffmpeg, in both optimising build types
# make bench-processes  only the whole processes; BENCH_QUICK=1 takes fewer pairs
BENCH_TYPES ?= RelWithDebInfo Release
PROCESS_BENCH_ARGS = $(if $(BENCH_QUICK),--quick)
TARGET_BENCH_ARGS = $(if $(BENCH_QUICK),--pairs 3)
bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWELL_BENCH=ON
	cmake --build build-bench -j$(JOBS) --target convert_bench level_scan_bench
	build-bench/bench/convert_bench
	build-bench/bench/level_scan_bench
	$(MAKE) --no-print-directory bench-processes

bench-processes: deps
	@set -e; for type in $(BENCH_TYPES); do \
	  dir=build-bench; [ $$type = RelWithDebInfo ] || dir=build-bench-$$(echo $$type | tr A-Z a-z); \
	  cmake -S . -B $$dir -DCMAKE_BUILD_TYPE=$$type -DTARNWELL_BENCH=ON >/dev/null; \
	  cmake --build $$dir -j$(JOBS) --target process_bench target_bench >/dev/null; \
	  $$dir/bench/process_bench $(PROCESS_BENCH_ARGS); \
	  $$dir/bench/target_bench $(TARGET_BENCH_ARGS); \
	done

# make fuzz  builds the libFuzzer targets with clang and runs each for
#            FUZZ_SECONDS (default 60); failing inputs land in build-fuzz/fuzz-artifacts
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps.sh fuzz
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARNWELL_FUZZ=ON -DTARNWELL_GUI=OFF -DTARNWELL_BENCH=OFF
	cmake --build build-fuzz -j$(JOBS) --target fuzzers
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run.sh build-fuzz

screenshots: build
	scripts/screenshots.sh $(BUILD)

install:
	@scripts/install-deps.sh install
	$(call configure,$(PROGRAMS_ONLY))
	cmake --build $(BUILD) -j$(JOBS)
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# Without Qt the pictures are not drawn (curve --png and levels say so).
CLI_BUILD ?= build-cli
install-cli:
	@scripts/install-deps.sh cli
	cmake -S . -B $(CLI_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWELL_GUI=OFF \
	  $(PROGRAMS_ONLY) $(CMAKE_FLAGS)
	cmake --build $(CLI_BUILD) -j$(JOBS)
	cmake --install $(CLI_BUILD) --prefix $(PREFIX) --strip

clean:
	rm -rf $(BUILD) $(CLI_BUILD) build-bench build-bench-* build-asan build-fuzz
