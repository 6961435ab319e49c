# make run: install what is missing, build, start the application.
# make test: install what is missing, build with warnings as errors, run every test.
# make sanitize [SANITIZE=thread]: a GCC build with sanitizers in a folder of its own, then
#   the unit and server suites under it.
# make fuzz [FUZZ_SECONDS=60]: every fuzz target for a bounded time; fails on a crash.
BUILD ?= build
JOBS ?= $(shell nproc)
# ON or OFF sets VORLANE_WERROR; empty leaves the build directory's choice as it is.
WERROR ?=
# What -fsanitize= gets in make sanitize.
SANITIZE ?= address,undefined
SANITIZE_BUILD ?= build-$(if $(findstring thread,$(SANITIZE)),tsan,asan)

.PHONY: deps configure build run test sanitize fuzz bench clean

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

# The suites that need no X server: unit tests and the loopback server suites.
sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DVORLANE_SANITIZE=$(SANITIZE)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) --timeout 900 -L 'unit|servers' -LE x11

fuzz: deps
	bash scripts/run-fuzz

clean:
	rm -rf $(BUILD)
