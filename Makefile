# The commands people type. The real work is in CMake (presets in CMakePresets.json).
.PHONY: all help setup firmware host host-release run test bench flash debug clean spectrum pins clocks panel faults coverage

# Build chatter goes to standard error, so a target's standard output is only its result (make faults ARGS=--json
# prints nothing but the JSON); a failing build still shows its errors there.
IMAGE := build/target/firmware.elf
VBOARD := build/host-release/vboard/vboard
JOBS ?= $(shell nproc)
# Boards run at once by faults and coverage: JOBS, unless ARGS names --jobs itself.
BOARD_JOBS = $(if $(filter --jobs --jobs=%,$(ARGS)),,--jobs $(JOBS))

all: firmware host

help:
	@echo "make [firmware|host|host-release]  build (JOBS=N jobs, default one per core)"
	@echo "make run | test | bench             boot IMAGE on the virtual board (ARGS: vboard run options) | tests | benchmarks"
	@echo "make spectrum | pins | clocks | panel  pictures of the board in build/ (ARGS: vboard run options)"
	@echo "make faults | coverage              every fault injected | the self-test's fault campaign (ARGS, JOBS)"
	@echo "make debug | flash                  serve GDB on GDB_PORT (default 3333) | write IMAGE to a real board"
	@echo "make setup | clean                  install the Debian packages | remove build/"
	@echo "variables: ARGS=\"...\"  IMAGE=$(IMAGE)  JOBS=$(JOBS)  GDB_PORT=$(GDB_PORT)"

setup:
	@scripts/setup >&2

firmware:
	@cmake --preset target >/dev/null
	@cmake --build --preset target -j $(JOBS) >&2

host:
	@cmake --preset host >/dev/null
	@cmake --build --preset host -j $(JOBS) >&2

host-release:
	@cmake --preset host-release >/dev/null
	@cmake --build --preset host-release -j $(JOBS) --target vboard >&2

# Boots IMAGE on the virtual board. Options: make run ARGS="--json". make turns any non-zero exit of
# the board into its own 2; scripts/run (what this calls) exits with the board's exact code.
run:
	@IMAGE=$(IMAGE) VBOARD=$(VBOARD) JOBS=$(JOBS) scripts/run $(ARGS)

test: setup firmware host
	@ctest --preset host -j $(JOBS)

bench: setup firmware
	@cmake --preset host-release >/dev/null
	@cmake --build --preset host-release -j $(JOBS) >&2
	@scripts/bench

# Pictures of the board, drawn from its report (see README, "Seeing the board"); ARGS adds vboard run options,
# e.g. make spectrum ARGS="--set refIndex=214".
spectrum: setup firmware host-release
	@IMAGE=$(IMAGE) VBOARD=$(VBOARD) scripts/picture spectrum build/spectrum.png $(ARGS)

pins: setup firmware host-release
	@IMAGE=$(IMAGE) VBOARD=$(VBOARD) scripts/picture pins build/pins.png $(ARGS)

clocks: setup firmware host-release
	@IMAGE=$(IMAGE) VBOARD=$(VBOARD) scripts/picture clocks build/clocks.svg $(ARGS)

panel: setup firmware host-release
	@IMAGE=$(IMAGE) VBOARD=$(VBOARD) scripts/picture panel build/panel.png $(ARGS)

# Boots the image once per fault the board can inject, in parallel, and prints where each stopped; fails unless
# every fault ends in a controlled stop. ARGS: --json, --jobs N, --time-limit MS.
faults: setup firmware host-release
	@$(VBOARD) faults $(IMAGE) $(BOARD_JOBS) $(ARGS)

# The fault-injection campaign on the self-test (vboard inject) drawn over the window's code: build/coverage.png,
# its report beside it (build/coverage.json). ARGS: vboard inject options, e.g. ARGS="--model skip,reg-flip".
coverage: setup firmware host-release
	@mkdir -p build
	@$(VBOARD) inject $(IMAGE) --json $(BOARD_JOBS) $(ARGS) >build/coverage.json.part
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
	@$(VBOARD) run $(IMAGE) --gdb $(GDB_PORT)

clean:
	rm -rf build
