# The two commands: `make demo` and `make test`. Both install what they need
# first (scripts/bootstrap.sh: Debian packages, cached Windows libraries) and
# can be run again at any time.
SHELL := /bin/bash
.SHELLFLAGS := -eo pipefail -c
.DEFAULT_GOAL := all

# Runs the bootstrap and exports the dependency prefix it prints.
BOOTSTRAP = prefix=$$(scripts/bootstrap.sh | tail -n1) && export ZENTROVA_DEPS_PREFIX=$$prefix

.PHONY: all bootstrap host win64 demo-build screenshots test test-host test-win64 demo fuzz bench bench-window bench-telemetry bench-startup bench-first-paint bench-unpack bench-flaky bench-size clean clean-deps-cache

all: host win64

bootstrap:
	@$(BOOTSTRAP) && echo "dependencies: $$prefix"

# Configuring is quiet unless it fails; building then takes the whole tree
# (`host`, `win64`) or only what the demo runs (`demo-build`).
CONFIGURE_HOST = cmake --preset host >build-host-configure.log 2>&1 \
	  || { cat build-host-configure.log; exit 1; }; rm -f build-host-configure.log
CONFIGURE_WIN64 = cmake --preset win64 -DZV_DEPS_PREFIX="$$prefix" >build-win64-configure.log 2>&1 \
	  || { cat build-win64-configure.log; exit 1; }; rm -f build-win64-configure.log

host:
	@$(BOOTSTRAP) && $(CONFIGURE_HOST)
	@cmake --build --preset host

win64:
	@$(BOOTSTRAP) && $(CONFIGURE_WIN64)
	@cmake --build --preset win64

# What `make demo` runs, and nothing else: the installer, the sample release
# (its Setup.exe stand-in and the IPC stand-in), the library the reduced-store
# run restores, and the stamping tool. `make test` later builds the rest of
# the same trees.
DEMO_WIN64_TARGETS = ZentrovaInstaller sample_release ipc_peer marker_dll
DEMO_HOST_TARGETS = config_stamp
demo-build:
	@$(BOOTSTRAP) && $(CONFIGURE_HOST) && $(CONFIGURE_WIN64)
	@cmake --build --preset host --target $(DEMO_HOST_TARGETS)
	@cmake --build --preset win64 --target $(DEMO_WIN64_TARGETS)

test-host: host
	@ctest --preset host

test-win64: win64
	@ctest --preset win64

# Both test trees, then one closing line counting every test of both.
test: host win64
	@scripts/run-tests.sh

demo: demo-build
	@scripts/demo.sh build/win64 build/host "$$(sed -n 's/^ZV_SIGNING_KEY:STRING=//p' build/win64/CMakeCache.txt)"

# The README's pictures: the screenshots of the last `make demo`, copied
# under docs/ (run it after a demo whose windows changed, and commit them).
SCREENSHOTS = 1-start-card 2-custom-card 3-installing 4-quit-box 5-complete 6-sdk-start 7-sdk-installing 8-start-card-192dpi
screenshots:
	@for s in $(SCREENSHOTS); do \
	  test -f build/win64/demo-screenshots/$$s.png || { echo "build/win64/demo-screenshots/$$s.png: run make demo first" >&2; exit 1; }; \
	  cp build/win64/demo-screenshots/$$s.png docs/$$s.png; echo "docs/$$s.png"; done

# Every fuzz target for FUZZ_SECONDS each (default 10 minutes), then a table of
# executions, coverage and findings (scripts/fuzz.sh; clang and libFuzzer).
FUZZ_SECONDS ?= 600
fuzz:
	@FUZZ_SECONDS="$(FUZZ_SECONDS)" scripts/fuzz.sh

# The downloader against a plain-socket download, curl and aria2c on a 1 GiB
# file, with and without the archive check (not part of `test`).
bench: win64
	@python3 bench/varlo_bench.py

# The window: first paint, peak memory, window-thread CPU during a 1 GiB install.
bench-window: host win64
	@python3 bench/window_bench.py

# The telemetry client: Report's time on the caller's thread, a 10,000-event burst delivered.
bench-telemetry: host win64
	@python3 bench/telemetry_bench.py

bench-startup: host win64
	@python3 bench/startup_bench.py

# Start to the visible window with the service answering, slow, refusing, silent; beside a bare window.
bench-first-paint: host win64
	@python3 bench/first_paint_bench.py

# The installer's 7-Zip layer against native 7zz x on a 1 GiB release archive.
bench-unpack: win64
	@python3 bench/unpack_bench.py --parts

# A flaky link: the same install straight and through a proxy that resets 30 % of the connections.
bench-flaky: host win64
	@python3 bench/flaky_bench.py

# The signed installer's size, and its bytes per part (our code, each library, each resource) from the linker map;
# it fails when the installer outgrows its 4.5 MB budget.
bench-size: win64
	@python3 bench/size_bench.py --limit 4500000

clean:
	rm -rf build

# Removes every cached dependency build (the next build makes a new one).
clean-deps-cache:
	rm -rf "$${ZENTROVA_DEPS_CACHE:-/var/cache/zentrova-deps}"
