BUILD_DIR ?= build
CLANG_BUILD_DIR ?= build-clang
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
# CI builds treat warnings as errors; local builds only show them.
WERROR ?= $(if $(CI),ON,OFF)

.PHONY: deps build test test-clang run bench clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DMIRVANE_WERROR=$(WERROR)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The same build and unit tests with clang, so the code stays portable past
# the one compiler of `test`. The end-to-end cases and the Windows check would
# only repeat what `test` has shown, so they run there alone.
test-clang: deps
	cmake -S . -B $(CLANG_BUILD_DIR) -DCMAKE_CXX_COMPILER=clang++ -DMIRVANE_WERROR=$(WERROR)
	cmake --build $(CLANG_BUILD_DIR) -j $(JOBS)
	cd $(CLANG_BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -LE '^(e2e|cross)$$'

# A Qt program without a display aborts with a misleading hint about
# reinstalling; on X11/Wayland systems say what is missing instead.
run: build
	@case "$$(uname -s)" in Darwin|MINGW*|MSYS*|CYGWIN*) ;; *) \
	  if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ] && [ -z "$$QT_QPA_PLATFORM" ]; then \
	    echo "make run: no display (DISPLAY and WAYLAND_DISPLAY are unset); start it from a desktop session with a system tray" >&2; \
	    exit 1; \
	  fi ;; esac
	$(BUILD_DIR)/bin/mirvane-tray-timer

# Speed and memory of the history at scale; BENCH_FILE names a history.csv
# to measure (default: a generated one of 1,000,000 rows).
bench: build
	$(BUILD_DIR)/bin/mirvane-bench $(BENCH_FILE)

clean:
	rm -rf $(BUILD_DIR) $(CLANG_BUILD_DIR)
