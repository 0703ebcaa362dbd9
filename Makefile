# The two commands a newcomer needs: `make run` and `make test`.
# Both install what they need first (scripts/setup).

RELEASE_DIR := build/release
TEST_DIR    := build/test
JOBS        ?= $(shell nproc)

.PHONY: setup build build-test run test bench fuzz clean

setup:
	@scripts/setup

$(RELEASE_DIR)/build.ninja:
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF

$(TEST_DIR)/build.ninja:
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON

build: setup $(RELEASE_DIR)/build.ninja
	cmake --build $(RELEASE_DIR) -j $(JOBS)

build-test: setup $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)

# Runs the installer against the bundled demo vendor.
run: build
	scripts/run $(RELEASE_DIR)

# Builds with AddressSanitizer and UBSan and runs every test.
test: build-test
	scripts/test $(TEST_DIR)

bench: build
	scripts/bench $(RELEASE_DIR)

fuzz: setup
	scripts/fuzz long

clean:
	rm -rf build
