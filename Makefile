# The two commands: `make run` builds the image and plays it on the virtual
# board; `make test` builds everything and runs every test. `make sanitize`
# runs every test again with AddressSanitizer and UndefinedBehaviorSanitizer;
# `make bench` measures the image on the board and writes docs/performance.md;
# `make flash` and `make debug` put the image on a real board through openocd.
# Virtual seconds that `make run` plays.
SECONDS ?= 30
# The image that `make run` plays.
RUN_IMAGE ?= build/firmware/firmware/larkspur.elf
# The image that `make flash` writes and `make debug` attaches to.
IMAGE ?= build/firmware/firmware/larkspur.elf
JOBS ?= $(shell nproc)

# One make at a time in the tree: a `make run` beside a `make test` waits for
# it, since two builds in one build tree trip over each other.
ifndef LARKSPUR_TREE_LOCKED
goals := $(or $(MAKECMDGOALS),all)
.PHONY: $(goals)
$(firstword $(goals)):
	@mkdir -p build
	@LARKSPUR_TREE_LOCKED=1 flock build/.lock $(MAKE) --no-print-directory $(MAKECMDGOALS)
$(wordlist 2,$(words $(goals)),$(goals)):
	@:
else

.PHONY: all setup firmware host run test sanitize bench flash debug clean

all: host

setup:
	@tools/setup.sh

firmware: setup
	@cmake --preset firmware >/dev/null
	@cmake --build --preset firmware -j $(JOBS)

host: firmware
	@cmake --preset host >/dev/null
	@cmake --build --preset host -j $(JOBS)

run: host
	@rm -rf build/run && mkdir -p build/run
	build/host/vboard/larkspur-vboard $(RUN_IMAGE) --seconds $(SECONDS) --report build/run/report.json \
	  --i2s-out build/run/i2s.wav --headphones-out build/run/headphones.wav
	@if [ -f build/run/headphones.wav ]; then \
	  tools/plot_signal.py build/run/headphones.wav build/run/headphones.png && \
	  echo "picture of the headphone signal: build/run/headphones.png"; fi

test: host
	@ctest --preset host -j $(JOBS)

sanitize: firmware
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)
	@ctest --preset sanitize -j $(JOBS)

# About two minutes: the runs without the idle skip or the shortcuts emulate every cycle.
bench: host
	build/host/bench/larkspur-bench build/firmware/firmware/larkspur.elf --out docs/performance.md

flash: firmware
	@tools/probe.sh flash $(IMAGE)

debug: firmware
	@tools/probe.sh debug $(IMAGE)

clean:
	rm -rf build

endif
