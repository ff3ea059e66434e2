# The two everyday commands: `make run` boots the simulated board in this
# terminal, `make test` builds everything and runs every test.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_STRESS ?= build-stress
BUILD_FUZZ ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# The build's own makes run below this one: without this, each of their steps
# announces the folder it enters and leaves.
MAKEFLAGS  += --no-print-directory

.PHONY: all setup build build-asan build-stress run test bench fuzz clean

all: build

setup:
	@./tools/setup.sh

$(BUILD)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

$(BUILD_ASAN)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DKUVIO_SANITIZE=ON

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup $(BUILD_ASAN)/CMakeCache.txt
	cmake --build $(BUILD_ASAN) -j $(JOBS)

# A collection before every allocation, so a missing root shows at once; the
# same build interprets with the plain switch, so that dispatch stays tested.
$(BUILD_STRESS)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD_STRESS) -DCMAKE_BUILD_TYPE=Release -DKUVIO_GC_STRESS=ON \
		-DKUVIO_SWITCH_DISPATCH=ON

build-stress: setup $(BUILD_STRESS)/CMakeCache.txt
	cmake --build $(BUILD_STRESS) -j $(JOBS) --target corvane test_gc test_vm

# Only the firmware: the tests are built by `make test`.
run: setup $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) --target corvane
	@$(BUILD)/corvane $(ARGS)

# Every test under the optimised build; the unit tests and the replay of
# fuzzing finds again under AddressSanitizer and UndefinedBehaviorSanitizer
# so a memory error fails CI;
# and a representative share of the Python tests with the collection stress
# and the switch dispatch.
STRESS_TESTS ?= ^(py/(basics|functions|classes|containers)/|unit/test_(gc|vm)$$)
test: build build-asan build-stress
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD_ASAN) && ctest --output-on-failure -j $(JOBS) -L 'sanitize|fuzz-regress'
	cd $(BUILD_STRESS) && ctest --output-on-failure -j $(JOBS) -R '$(STRESS_TESTS)'

# The coverage-guided fuzzer over the sanitized firmware, seeded with the
# Python tests and the benchmarks:
#   make fuzz FUZZ_TIME=1800 FUZZ_JOBS=4
# FUZZ_TARGET picks what is fed: program (the default: source text through
# the compiler and the VM) or another target of tests/fuzz (see
# CMakeLists.txt), each seeded from its own folder of kept finds and seeds.
# FUZZ_TIME is the total time in seconds, FUZZ_JOBS the parallel workers,
# FUZZ_TIMEOUT the seconds one input may take, FUZZ_WORK the folder of the
# corpus and the findings (crash-*, hang-*, one log per job). A find is
# shrunk with `$(BUILD_FUZZ)/kuvio_fuzz -minimize FILE -out=SMALL` and, once
# fixed, kept in the target's crashers folder, which `make test` replays.
# FUZZ_CMAKE adds configure options to a build of its own, e.g. a collection
# before every allocation, which finds missing roots:
#   make fuzz BUILD_FUZZ=build-fuzz-stress FUZZ_CMAKE=-DKUVIO_GC_STRESS=ON
FUZZ_TARGET ?= program
FUZZ_TIME ?= 600
FUZZ_JOBS ?= 4
FUZZ_TIMEOUT ?= 5
FUZZ_CMAKE ?=
ifeq ($(FUZZ_TARGET),program)
FUZZ_BIN   = kuvio_fuzz
FUZZ_WORK ?= $(BUILD_FUZZ)/work
FUZZ_SEEDS ?= tests/py bench
FUZZ_GEN  ?= 10
else
FUZZ_BIN   = kuvio_fuzz_$(FUZZ_TARGET)
FUZZ_WORK ?= $(BUILD_FUZZ)/work-$(FUZZ_TARGET)
FUZZ_SEEDS ?= tests/fuzz/crashers_$(FUZZ_TARGET) tests/fuzz/seeds_$(FUZZ_TARGET)
FUZZ_GEN  ?= 0
endif
$(BUILD_FUZZ)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD_FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKUVIO_FUZZ=ON $(FUZZ_CMAKE)

fuzz: setup $(BUILD_FUZZ)/CMakeCache.txt
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target $(FUZZ_BIN)
	$(BUILD_FUZZ)/$(FUZZ_BIN) -time=$(FUZZ_TIME) -jobs=$(FUZZ_JOBS) -timeout=$(FUZZ_TIMEOUT) \
		-gen=$(FUZZ_GEN) -corpus=$(FUZZ_WORK)/corpus -artifacts=$(FUZZ_WORK)/findings \
		$(wildcard $(FUZZ_SEEDS))

bench: build
	python3 bench/run.py --firmware $(BUILD)/corvane

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_STRESS) $(BUILD_FUZZ)
