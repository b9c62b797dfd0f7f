# The two commands of the project (see README.md):
#   make run [SLIDE=path]   install what is needed, build, start the viewer
#                           (without SLIDE: ../shared/slides/cmu-1-pyramid.tif when there)
#   make test               install what is needed, build, run every test

JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
VIEWER := $(RELEASE_DIR)/kestrin_viewer_artefacts/Release/kestrin-viewer
# Without SLIDE, make run opens this slide when it is there.
SLIDES_DIR ?= ../shared/slides
DEFAULT_SLIDE := $(SLIDES_DIR)/cmu-1-pyramid.tif

.PHONY: run test deps build build-asan build-tsan test-release test-asan test-tsan test-fuzz bench

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ]; then \
	  echo "make run: no display. Set DISPLAY to an X server, or run under Xvfb: xvfb-run -a make run"; \
	  exit 1; \
	fi
	$(VIEWER) $(if $(SLIDE),"$(SLIDE)",$(if $(wildcard $(DEFAULT_SLIDE)),"$(DEFAULT_SLIDE)"))

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

build-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

# Window tests need an X server: the suite runs under its own Xvfb.
test-release: build
	xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" ctest --preset release -j $(JOBS)

# The real-window tests (gui.*) run in the Release suite, the build users
# run; under the sanitizers every other test runs, the viewer's in-process
# ones among them (all of them: make test-asan ASAN_WINDOW_TESTS=1).
ASAN_CTEST_FILTER = $(if $(ASAN_WINDOW_TESTS),,-E '^gui\.')
test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" ctest --preset asan -j $(JOBS) $(ASAN_CTEST_FILTER)

test-tsan: build-tsan
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" ctest --preset tsan -j $(JOBS)

# Each libFuzzer target for a bounded time (FUZZ_SECONDS each; longer by hand:
# make test-fuzz FUZZ_SECONDS=600).
FUZZ_SECONDS ?= 30
test-fuzz: deps
	bash scripts/run-fuzzers.sh $(FUZZ_SECONDS)

test: test-release test-asan test-tsan test-fuzz

# Benchmarks (not part of the tests): each prints ratios against a baseline
# measured in the same run.
bench: build
	@for b in $(RELEASE_DIR)/bench/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true
