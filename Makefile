# Solvina Text Maker: set-up, build, run and test in one place. Each target first installs the
# package groups of scripts/install-deps.sh it needs (its GROUPS_ line below).
#   make run    installs what is missing, builds and opens the window
#   make test   installs, builds and runs every test
#   make demo   renders samples with the command-line tool into build/demo/
#   make readme-pictures  renders the README's pictures in docs/ again
#   make install  installs into PREFIX (/usr/local), under DESTDIR when given
#   make deb    builds the Debian package build/solvina_VERSION_ARCH.deb
#   make bench  runs the benchmarks against the peers, pinned to one core
#   make bench-serve  loads the web service with wrk and compares it with batch
#   make bench-report  regenerates the performance figures (RUNS runs) into docs/ and the README
#   make fuzz   runs the fuzz targets (FUZZ_SECONDS each)
#   make web    builds the web page into build-web/site/; make web-serve serves it locally

BUILD       ?= build
JOBS        ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=
PREFIX      ?= /usr/local

.PHONY: all deps configure configure-programs build run test demo readme-pictures install deb bench bench-serve bench-report fuzz asan clean web web-serve

all: build

# The package groups each target installs: build (building and running), tests (the tests,
# the package checks, the fuzz build and the benchmark programs' libraries), web (the page and
# its browser test), bench (running the benchmarks). One run of make installs the groups of
# every target named on its command line, once; `make deps` installs all groups (or those in
# PACKAGE_GROUPS).
GROUPS_all              = build tests
GROUPS_build            = build tests
GROUPS_configure        = build tests
GROUPS_run              = build
GROUPS_demo             = build
GROUPS_readme-pictures  = build
GROUPS_test             = build tests web
GROUPS_install          = build tests
GROUPS_deb              = build tests
GROUPS_bench            = build tests bench
GROUPS_bench-serve      = build tests bench
GROUPS_bench-report     = build tests bench
GROUPS_asan             = build tests
GROUPS_fuzz             = build tests
GROUPS_web              = build web
GROUPS_web-serve        = build web
GROUPS_deps             = $(or $(PACKAGE_GROUPS),build tests web bench)
DEPS_GROUPS = $(sort $(foreach goal,$(or $(MAKECMDGOALS),all),$(GROUPS_$(goal))))

deps:
	@$(if $(DEPS_GROUPS),bash scripts/install-deps.sh $(DEPS_GROUPS),true)

# The build folder. `make run`, `make demo` and `make readme-pictures` configure it without the
# tests and benchmarks, whose packages they do not install; the other targets configure it with
# them, turning them on in a folder that `make run` configured.
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure-programs: deps
	@[ -f $(BUILD)/build.ninja ] || $(CONFIGURE) -DSOLVINA_TESTS=OFF -DSOLVINA_BENCH=OFF $(CMAKE_FLAGS)

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ] || grep -q '^SOLVINA_TESTS:BOOL=OFF' $(BUILD)/CMakeCache.txt; then \
	  $(CONFIGURE) -DSOLVINA_TESTS=ON -DSOLVINA_BENCH=ON $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# run and demo build only the program they start; without a display the window program says
# so in one line.
run: configure-programs
	cmake --build $(BUILD) -j $(JOBS) --target solvina-maker
	$(BUILD)/solvina-maker

test: build web
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

DEMO_TEXT = Solvina ソルヴィナ 文字列
# The README's pictures of a right-to-left title in each of two scripts and of emoji.
HEBREW_TEXT = שנה טובה 2027
ARABIC_TEXT = مرحبا بالعالم (2027)
EMOJI_TEXT = 🎉 Happy 2027 👨‍👩‍👧 🇯🇵

demo: configure-programs
	cmake --build $(BUILD) -j $(JOBS) --target solvina
	mkdir -p $(BUILD)/demo
	$(BUILD)/solvina render "Hello World" -o $(BUILD)/demo/hello.png
	$(BUILD)/solvina render "$(DEMO_TEXT)" -o $(BUILD)/demo/demo.png --preview $(BUILD)/demo/demo-preview.png
	@echo "wrote $(BUILD)/demo/hello.png, demo.png and demo-preview.png"

# The README's pictures, rendered again (commit them when the drawing has changed).
readme-pictures: configure-programs
	cmake --build $(BUILD) -j $(JOBS) --target solvina
	$(BUILD)/solvina render "$(DEMO_TEXT)" -o docs/demo.png --preview docs/demo-preview.png
	$(BUILD)/solvina render "$(HEBREW_TEXT)" -o $(BUILD)/hebrew.png --preview docs/hebrew-preview.png
	$(BUILD)/solvina render "$(ARABIC_TEXT)" -o $(BUILD)/arabic.png --preview docs/arabic-preview.png
	$(BUILD)/solvina render "$(EMOJI_TEXT)" -o $(BUILD)/emoji.png --preview docs/emoji-preview.png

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

# The web service under wrk on loopback, the server pinned to two cores, against batch and
# one render per image on the same cores (bench/serve_load.py).
bench-serve: build
	python3 bench/serve_load.py $(BUILD)
# The README's performance figures and docs/performance.md, regenerated: every benchmark
# program and bench/process.sh (and the web page's browser test, when the page is built) RUNS
# times in turns, each figure the median of the runs with its range.
RUNS ?= 3

bench-report: build
	python3 scripts/bench-report.py --build $(BUILD) --runs $(RUNS) --cpu $(BENCH_CPU) \
	  --command "make bench-report RUNS=$(RUNS)"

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
