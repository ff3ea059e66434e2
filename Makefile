# The two everyday commands: `make run` boots the simulated board in this
# terminal, `make test` builds everything and runs every test.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_STRESS ?= build-stress
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup build build-asan build-stress run test bench clean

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

run: build
	$(BUILD)/corvane $(ARGS)

# Every test under the optimised build; the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer so a memory error fails CI;
# and a representative share of the Python tests with the collection stress
# and the switch dispatch.
STRESS_TESTS ?= ^(py/(basics|functions|classes|containers)/|unit/test_(gc|vm)$$)
test: build build-asan build-stress
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD_ASAN) && ctest --output-on-failure -j $(JOBS) -L sanitize
	cd $(BUILD_STRESS) && ctest --output-on-failure -j $(JOBS) -R '$(STRESS_TESTS)'

bench: build
	python3 bench/run.py --firmware $(BUILD)/corvane

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_STRESS)
