# Solvina Text Maker: set-up, build, run and test in one place.
#   make run    installs what is missing, builds and opens the window
#   make test   installs, builds and runs every test
#   make demo   renders a sample with the command-line tool
#   make bench  runs the benchmarks against the peers
#   make fuzz   runs the fuzz targets (FUZZ_SECONDS each)

BUILD       ?= build
JOBS        ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test demo bench fuzz asan clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display (DISPLAY is not set); try 'make demo' to render without a window"; \
	  exit 1; \
	fi
	$(BUILD)/solvina-maker

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/solvina render "Hello World" -o demo.png
	$(BUILD)/solvina render "Solvina ソルヴィナ 文字列" -o docs/demo.png --preview docs/demo-preview.png
	@echo "wrote demo.png and docs/demo.png"

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b --benchmark_counters_tabular=true || exit 1; done

# The sanitizer build: the tests once more under AddressSanitizer and UBSan; one finding fails.
# Leaks inside third-party libraries are listed in tests/lsan.supp (full malloc stacks, so
# that a suppression can name the library's own entry point). The window script runs on its
# own afterwards: its bounded waits are meant for an idle machine.
ASAN_ENV = QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:abort_on_error=0 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSOLVINA_SANITIZE=ON -DSOLVINA_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	cd build-asan && $(ASAN_ENV) ctest --output-on-failure -j $(JOBS) -E '^script_xvfb_window$$'
	cd build-asan && $(ASAN_ENV) ctest --output-on-failure -R '^script_xvfb_window$$'

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSOLVINA_FUZZ=ON -DSOLVINA_UI=OFF -DSOLVINA_TESTS=OFF -DSOLVINA_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)
	@bash scripts/run-fuzz.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-asan build-fuzz
