# The two everyday commands: `make run` boots the simulated board in this
# terminal, `make test` builds everything and runs every test.
BUILD      ?= build
BUILD_ASAN ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup build build-asan run test bench clean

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

run: build
	$(BUILD)/corvane $(ARGS)

# Every test under the optimised build, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer so a memory error fails CI.
test: build build-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(BUILD_ASAN) && ctest --output-on-failure -j $(JOBS) -L sanitize

bench: build
	python3 bench/run.py --firmware $(BUILD)/corvane

clean:
	rm -rf $(BUILD) $(BUILD_ASAN)
