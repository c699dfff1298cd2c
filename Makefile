BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
# CI builds treat warnings as errors; local builds only show them.
WERROR ?= $(if $(CI),ON,OFF)

.PHONY: deps build test run clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DMIRVANE_WERROR=$(WERROR)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The tray shell is not wired up yet: for now this only builds.
run: build
	@echo "built $(BUILD_DIR)/bin/mirvane-tray-timer; the tray shell that starts the timer is not part of this build yet"

clean:
	rm -rf $(BUILD_DIR)
