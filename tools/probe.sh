#!/usr/bin/env bash
# `make flash` and `make debug`: the image onto the board, or gdb attached to
# it, through openocd and its debug probe (tools/openocd.cfg). Without
# openocd, gdb-multiarch or a probe each stops with a message; no wait is
# without bound.
#   tools/probe.sh flash|debug IMAGE.elf
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:?flash or debug}
image=${2:?the image}
cfg=tools/openocd.cfg
flash_seconds=60
ready_seconds=10

fail() {
  echo "make $mode: $*" >&2
  exit 1
}
need() {
  command -v "$1" >/dev/null || fail "$1 is not installed; install it with: sudo apt-get install $1"
}

[ -f "$image" ] || fail "no image $image"
need openocd

case "$mode" in
  flash)
    rc=0
    timeout "$flash_seconds" openocd -f "$cfg" -c "program $image verify reset exit" </dev/null || rc=$?
    [ "$rc" -eq 0 ] && exit 0
    [ "$rc" -eq 124 ] && fail "openocd did not finish within $flash_seconds s"
    fail "openocd could not program the board (exit $rc): is the probe attached and the board powered?"
    ;;
  debug)
    need gdb-multiarch
    mkdir -p build
    log=build/openocd.log
    openocd -f "$cfg" </dev/null >"$log" 2>&1 &
    pid=$!
    trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
    # openocd is ready for gdb once it listens; it exits at once without a probe.
    deadline=$((SECONDS + ready_seconds))
    until grep -q "Listening on port 3333 for gdb" "$log"; do
      if ! kill -0 "$pid" 2>/dev/null; then
        tail -n 5 "$log" >&2
        fail "openocd stopped (log in $log): is the probe attached and the board powered?"
      fi
      [ "$SECONDS" -lt "$deadline" ] || fail "openocd was not ready for gdb within $ready_seconds s (log in $log)"
      sleep 0.2
    done
    gdb-multiarch -q "$image" -ex "target extended-remote :3333" -ex "monitor reset halt"
    ;;
  *)
    fail "unknown mode $mode: flash or debug"
    ;;
esac
