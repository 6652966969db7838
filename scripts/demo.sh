#!/bin/sh
# Builds the library and its demo, which writes a capture and reads it back;
# then shows how tshark reads the same file, where tshark is installed.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh build

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" --target demo >/dev/null
out=${TMPDIR:-/tmp}/tinypcapng-demo.pcapng
./build/default/examples/demo "$out"
if command -v tshark >/dev/null 2>&1; then
  echo "-- tshark reads it as:"
  tshark -r "$out" -T fields -E header=y -e frame.number -e frame.time_epoch -e frame.interface_name \
    -e frame.packet_flags_direction -e frame.cap_len -e frame.len 2>/dev/null
fi
