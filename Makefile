# Labrix commands. `make demo` and `make test` install what is missing,
# configure CMake in build/, build, and run. `make demo` installs and builds
# only what the demo needs (liblabrix, the three modules, the M files);
# `make test` and `make bench` add the native build, its tests and the
# benchmarks.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= 2
OCTAVE ?= octave-cli -q -H --no-window-system
MEXDIR := $(abspath $(BUILD))/mex

.PHONY: all deps configure build build-demo test test-native test-octave demo bench asan tsan memcheck fuzz soak \
        dist dist-check cross-windows clean

all: build

deps:
	@bash tools/install_deps.sh test bench

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DLABRIX_OCTAVE=ON -DLABRIX_NATIVE=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The demo's build: a new build/ is configured without the native build (so
# neither GoogleTest nor the benchmarks' peers are needed); an existing one
# keeps its settings, and only the modules and the M files are built.
DEMO_TARGETS := labrix_modules
build-demo:
	@bash tools/install_deps.sh demo
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DLABRIX_OCTAVE=ON \
	      $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DLABRIX_NATIVE=OFF)
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)

test: build
	$(MAKE) --no-print-directory test-native test-octave

test-native:
	ctest --test-dir $(BUILD) --output-on-failure

test-octave:
	cd tests/octave && $(OCTAVE) --eval "exit(run_tests('$(MEXDIR)'))"

demo: build-demo
	$(OCTAVE) --eval "addpath('$(MEXDIR)'); labrix_demo;"

bench: build
	bash bench/run_all.sh $(BUILD)

# The Octave package labrix-VERSION.tar.gz (compiled by pkg install on the
# user's machine), and a check that installs it into a temporary prefix and
# runs a smoke test through it.
dist:
	bash tools/make_dist.sh

dist-check: dist
	@bash tools/install_deps.sh test
	bash tools/check_dist.sh

asan:
	@bash tools/install_deps.sh test
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLABRIX_SANITIZE=ON \
	      -DLABRIX_OCTAVE=OFF -DLABRIX_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure

# The suites whose moves solve on several threads, under ThreadSanitizer:
# a data race between the threads of a solve fails them.
TSAN_TESTS := threads_test grid_flow_test golden_test
tsan:
	@bash tools/install_deps.sh test
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLABRIX_TSAN=ON \
	      -DLABRIX_OCTAVE=OFF -DLABRIX_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TESTS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure \
	      -R '^($(subst $(eval) ,|,$(TSAN_TESTS)))$$'

# The native suite under valgrind memcheck.
memcheck:
	@bash tools/install_deps.sh memcheck
	cmake -S . -B build-memcheck -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLABRIX_OCTAVE=OFF -DLABRIX_BENCH=OFF
	cmake --build build-memcheck -j $(JOBS)
	bash tests/run_memcheck.sh build-memcheck

# The fuzz targets (clang, ASan, UBSan) for FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz:
	@LABRIX_EXTRA_PACKAGES="clang libclang-rt-14-dev" bash tools/install_deps.sh test
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLABRIX_FUZZ=ON \
	      -DLABRIX_SANITIZE=ON -DLABRIX_OCTAVE=OFF -DLABRIX_BENCH=OFF -DLABRIX_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)
	bash tests/fuzz/run_fuzz.sh build-fuzz $(FUZZ_SECONDS)

# Create / optimize / close cycles: SOAK_CYCLES of them.
SOAK_CYCLES ?= 4000
soak: build
	$(BUILD)/soak $(SOAK_CYCLES)

# The library and the three modules cross-compiled for Windows (x86-64) with
# MinGW-w64 against the test host, which stands in for the host's MEX
# libraries: proof that a Windows build compiles and links (it is not run).
cross-windows:
	@bash tools/install_deps.sh cross
	cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/MingwToolchain.cmake \
	      -DCMAKE_BUILD_TYPE=Release -DLABRIX_OCTAVE=OFF -DLABRIX_NATIVE=OFF -DLABRIX_TESTHOST_MODULES=ON
	cmake --build build-windows -j $(JOBS)
	bash tools/check_windows_build.sh build-windows

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-memcheck build-fuzz build-windows
