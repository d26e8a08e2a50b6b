# The commands a new user types. `make test` is what CI runs on a clean clone.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build test leakcheck clean

all: build

setup:
	./setup

$(BUILD)/CMakeCache.txt:
	./setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: setup build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

clean:
	rm -rf $(BUILD)
