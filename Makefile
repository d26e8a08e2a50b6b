# The commands a new user types. `make test` is what CI runs on a clean clone.
BUILD ?= build
# Jobs: make's own -j (`make -j4 test` builds and tests 4 at a time), else JOBS=N, else every
# core. Given -j, the builds below share make's job slots (the `+` lines); the number is read in
# the recipes, where MAKEFLAGS holds it.
MAKE_JOBS = $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS)))
JOBS ?= $(or $(MAKE_JOBS),$(shell nproc))
BUILD_JOBS = $(if $(MAKE_JOBS),,-j $(JOBS))
# The 32-bit build: the whole tree for i386.
BUILD32 ?= build32
# The fuzz build (clang, ASan, UBSan) and how long `make fuzz` runs each harness.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_HARNESSES ?=
# The ThreadSanitizer build, and the CTest pattern `make tsan` runs there (empty: every test).
TSAN_BUILD ?= build-tsan
TSAN_TESTS ?=

# `make run`: the example support folder, and a plug-in library to host in place of the program's
# own plug-in (empty: its own); a name of its own, so that a PLUGIN the shell exports hosts nothing.
SUPPORT ?= examples/support
HOST_PLUGIN ?=

.PHONY: all setup configure instrument build test run reference build32 test32 fuzz-build fuzz tsan-build tsan \
	leakcheck clean

# The instrument alone: the plug-in, its example folder, the stand-alone and the adapter.
all: instrument

instrument: configure
	+cmake --build $(BUILD) $(BUILD_JOBS) --target instrument

setup:
	./setup

$(BUILD)/CMakeCache.txt:
	./setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: $(BUILD)/CMakeCache.txt

# Everything, the test programs and benchmarks too.
build: configure
	+cmake --build $(BUILD) $(BUILD_JOBS)

test: setup build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

run: configure
	+cmake --build $(BUILD) $(BUILD_JOBS) --target kestrelmoor_standalone
	KESTREL_SUPPORT="$(abspath $(SUPPORT))" $(BUILD)/standalone/program/kestrelmoor_standalone \
	  $(if $(HOST_PLUGIN),--plugin "$(abspath $(HOST_PLUGIN))")

# The module type reference docs/modules.md, made from the catalogue (a test checks it is current).
reference: configure
	+cmake --build $(BUILD) $(BUILD_JOBS) --target reference

build32:
	./setup --i386
	test -f $(BUILD32)/CMakeCache.txt || cmake -S . -B $(BUILD32) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
	+cmake --build $(BUILD32) $(BUILD_JOBS)

test32: build32
	@if [ -f $(BUILD32)/tests-not-runnable ]; then cat $(BUILD32)/tests-not-runnable; \
	else if [ -f $(BUILD32)/tests-emulated ]; then cat $(BUILD32)/tests-emulated; fi; \
	  ctest --test-dir $(BUILD32) -j $(JOBS) --output-on-failure; fi

fuzz-build: setup
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	+cmake --build $(FUZZ_BUILD) $(BUILD_JOBS)

fuzz: fuzz-build
	tests/fuzz/run_harnesses $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_HARNESSES)

tsan-build: setup
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_TSAN=ON
	+cmake --build $(TSAN_BUILD) $(BUILD_JOBS)

# A race the sanitizer reports fails its test program (its exit code 66), as a failed check does,
# but for those cmake/tsan.supp lists, each with its reason.
tsan: tsan-build
	ctest --test-dir $(TSAN_BUILD) -j $(JOBS) --output-on-failure $(if $(TSAN_TESTS),-R '$(TSAN_TESTS)')

clean:
	rm -rf $(BUILD) $(BUILD32) $(FUZZ_BUILD) $(TSAN_BUILD)
