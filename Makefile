# The two entry points of a fresh machine: `make run` and `make test`.
# Both install what is missing first. test-asan and test-tsan run the unit tests under the
# sanitizers; fuzz builds the fuzz targets with clang and runs each for FUZZ_SECONDS.

PRESET ?= dev
BUILD_DIR := build/$(PRESET)

.PHONY: deps configure build run test bench format format-check clean test-asan test-tsan fuzz

deps:
	scripts/install-deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

run: build
	scripts/run $(BUILD_DIR)

test: build
	ctest --preset $(PRESET)

FUZZ_SECONDS ?= 30

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzz build/fuzz $(FUZZ_SECONDS)

bench: build
	$(BUILD_DIR)/bench/pivora-bench

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf build
