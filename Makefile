# make run: install what is missing, build, start the application.
# make test: install what is missing, build, run every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test fuzz bench clean

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/vorlane

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 900

fuzz: deps
	bash scripts/run-fuzz

clean:
	rm -rf $(BUILD)
