# make run: install what is missing, build, start the application.
# make test: install what is missing, build with warnings as errors, run every test.
BUILD ?= build
JOBS ?= $(shell nproc)
# ON or OFF sets VORLANE_WERROR; empty leaves the build directory's choice as it is.
WERROR ?=

.PHONY: deps configure build run test fuzz bench clean

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(if $(WERROR),-DVORLANE_WERROR=$(WERROR))

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/vorlane

test: WERROR = ON
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 900

fuzz: deps
	bash scripts/run-fuzz

clean:
	rm -rf $(BUILD)
