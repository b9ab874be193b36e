# The commands people type. The real work is in CMake (presets in CMakePresets.json).
.PHONY: all setup firmware host host-release run test bench flash debug clean spectrum pins clocks faults coverage

IMAGE := build/target/firmware.elf
JOBS ?= $(shell nproc)

all: firmware host

setup:
	@scripts/setup

firmware:
	@cmake --preset target >/dev/null
	@cmake --build --preset target -j $(JOBS)

host:
	@cmake --preset host >/dev/null
	@cmake --build --preset host -j $(JOBS)

host-release:
	@cmake --preset host-release >/dev/null
	@cmake --build --preset host-release -j $(JOBS) --target vboard

# Boots the real image on the virtual board. Options: make run ARGS="--json". make turns any non-zero exit of
# the board into its own 2; scripts/run (what this calls) exits with the board's exact code.
run:
	@scripts/run $(ARGS)

test: setup firmware host
	@ctest --preset host -j $(JOBS)

bench: setup firmware
	@cmake --preset host-release >/dev/null
	@cmake --build --preset host-release -j $(JOBS)
	@scripts/bench

# Pictures of the board, drawn from its report (see README, "Seeing the board"); ARGS adds vboard run options,
# e.g. make spectrum ARGS="--set refIndex=214".
spectrum: setup firmware host-release
	@scripts/picture spectrum build/spectrum.png $(ARGS)

pins: setup firmware host-release
	@scripts/picture pins build/pins.png $(ARGS)

clocks: setup firmware host-release
	@scripts/picture clocks build/clocks.svg $(ARGS)

# Boots the image once per fault the board can inject, in parallel, and prints where each stopped; fails unless
# every fault ends in a controlled stop. ARGS: --json, --jobs N, --time-limit MS.
faults: setup firmware host-release
	@build/host-release/vboard/vboard faults $(IMAGE) $(ARGS)

# The fault-injection campaign on the self-test (vboard inject) drawn over the window's code: build/coverage.png,
# its report beside it (build/coverage.json). ARGS: vboard inject options, e.g. ARGS="--model skip,reg-flip".
coverage: setup firmware host-release
	@mkdir -p build
	@build/host-release/vboard/vboard inject $(IMAGE) --json $(ARGS) >build/coverage.json.part
	@mv build/coverage.json.part build/coverage.json
	@/usr/bin/python3 scripts/plot_coverage.py build/coverage.json build/coverage.png
	@echo "coverage: build/coverage.png"

# Writes the image to a real board through an ST-LINK probe.
flash: firmware
	@scripts/flash $(IMAGE)

# Boots the image halted at the reset vector and serves GDB on 127.0.0.1:$(GDB_PORT) until GDB kills it. In a
# second shell: gdb-multiarch build/target/firmware.elf -ex "target remote :$(GDB_PORT)"
GDB_PORT ?= 3333
debug: setup firmware host-release
	@build/host-release/vboard/vboard run $(IMAGE) --gdb $(GDB_PORT)

clean:
	rm -rf build
