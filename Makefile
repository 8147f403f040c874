# The two commands: `make run` builds the image and plays it on the virtual
# board; `make test` builds everything and runs every test. `make bench`
# measures the image on the board and writes docs/performance.md.
# Virtual seconds that `make run` plays.
SECONDS ?= 30
# The image that `make run` plays.
RUN_IMAGE ?= build/firmware/firmware/larkspur.elf
JOBS ?= $(shell nproc)

.PHONY: all setup firmware host run test bench clean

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

# About two minutes: the runs without the idle skip or the shortcuts emulate every cycle.
bench: host
	build/host/bench/larkspur-bench build/firmware/firmware/larkspur.elf --out docs/performance.md

clean:
	rm -rf build
