# Thin front over CMake: `make demo` runs the tool on the sample image, `make test` builds
# and runs every test.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test demo clean

all: build

build:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

demo: build
	rm -f $(BUILD_DIR)/demo.out.d64
	$(BUILD_DIR)/namswap -list samples/demo.d64
	$(BUILD_DIR)/namswap -nice -koala samples/demo.d64 $(BUILD_DIR)/demo.out.d64
	@echo
	@echo "Written: $(BUILD_DIR)/demo.out.d64"
	$(BUILD_DIR)/namswap -list $(BUILD_DIR)/demo.out.d64

clean:
	rm -rf $(BUILD_DIR)
