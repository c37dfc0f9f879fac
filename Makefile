# The two entry points of a fresh machine: `make run` and `make test`.
# Both install what is missing first.

PRESET ?= dev
BUILD_DIR := build/$(PRESET)

.PHONY: deps configure build run test bench format format-check clean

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

bench: build
	$(BUILD_DIR)/bench/pivora-bench

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf build
