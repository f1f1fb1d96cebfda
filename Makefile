# Solvina Text Maker: set-up, build, run and test in one place.
#   make run    installs what is missing, builds and opens the window
#   make test   installs, builds and runs every test
#   make demo   renders samples with the command-line tool into build/demo/
#   make readme-pictures  renders the README's pictures in docs/ again
#   make install  installs into PREFIX (/usr/local), under DESTDIR when given
#   make deb    builds the Debian package build/solvina_VERSION_ARCH.deb
#   make bench  runs the benchmarks against the peers, pinned to one core
#   make fuzz   runs the fuzz targets (FUZZ_SECONDS each)
#   make web    builds the web page into build-web/site/; make web-serve serves it locally

BUILD       ?= build
JOBS        ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=
PREFIX      ?= /usr/local

.PHONY: all deps configure build run test demo readme-pictures install deb bench fuzz asan clean web web-serve

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# run and demo build only the program they start; without a display the window program says
# so in one line.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target solvina-maker
	$(BUILD)/solvina-maker

test: build web
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

DEMO_TEXT = Solvina ソルヴィナ 文字列

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target solvina
	mkdir -p $(BUILD)/demo
	$(BUILD)/solvina render "Hello World" -o $(BUILD)/demo/hello.png
	$(BUILD)/solvina render "$(DEMO_TEXT)" -o $(BUILD)/demo/demo.png --preview $(BUILD)/demo/demo-preview.png
	@echo "wrote $(BUILD)/demo/hello.png, demo.png and demo-preview.png"

# The README's pictures, rendered again (commit them when the drawing has changed).
readme-pictures: configure
	cmake --build $(BUILD) -j $(JOBS) --target solvina
	$(BUILD)/solvina render "$(DEMO_TEXT)" -o docs/demo.png --preview docs/demo-preview.png

# Installing and packaging build the two programs and the files they install, nothing else.
INSTALL_TARGETS = solvina solvina-maker solvina_install_files

install: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALL_TARGETS)
	cmake --install $(BUILD) --prefix $(PREFIX)

deb: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALL_TARGETS)
	cd $(BUILD) && cpack -G DEB

# Each benchmark program runs pinned to one core (BENCH_CPU, the last one unless told), its
# contenders taking turns; then the whole processes against their peers.
BENCH_CPU ?= $(shell echo $$(( $$(nproc) - 1 )))

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; \
	  taskset -c $(BENCH_CPU) $$b --benchmark_counters_tabular=true || exit 1; done
	@BENCH_CPU=$(BENCH_CPU) bash bench/process.sh $(BUILD)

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
	  -DSOLVINA_FUZZ=ON -DSOLVINA_UI=OFF -DSOLVINA_TESTS=OFF -DSOLVINA_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)
	@bash scripts/run-fuzz.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-asan build-fuzz

# ---- the web page ------------------------------------------------------------------------------
# The core compiled to WebAssembly with Debian's emscripten, against zlib, FreeType and HarfBuzz
# built once from Debian's source packages (build-web/deps). emscripten's optimizer finds acorn
# in Debian's node modules.
WEB_BUILD ?= build-web
WEB_PORT  ?= 8000
WEB_ENV    = NODE_PATH=/usr/share/nodejs

# The page's icons are drawn by the desktop build's solvina.
web: deps build
	@JOBS=$(JOBS) $(WEB_ENV) bash scripts/build-web-deps.sh $(WEB_BUILD)/deps
	@if [ ! -f $(WEB_BUILD)/build.ninja ]; then \
	  $(WEB_ENV) emcmake cmake -S src/web -B $(WEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DSOLVINA_WEB_DEPS=$(CURDIR)/$(WEB_BUILD)/deps/prefix -DSOLVINA_WEB_TOOL=$(CURDIR)/$(BUILD)/solvina; \
	fi
	$(WEB_ENV) cmake --build $(WEB_BUILD) -j $(JOBS)

web-serve: web
	@echo "serving $(WEB_BUILD)/site on http://127.0.0.1:$(WEB_PORT)/ (Ctrl-C ends)"
	python3 -m http.server --bind 127.0.0.1 --directory $(WEB_BUILD)/site $(WEB_PORT)
