#!/bin/sh
# The suite on 32-bit targets, under qemu-user: ARM, the library's home (the
# test build and the size-optimised Thumb-2 release), and big-endian MIPS.
# Tests that need host tools are not built there; instead each target writes
# a sample capture, and the host checks it byte for byte against its own and
# reads it with tshark and libpcap. Ends with the footprint table.
set -eu
cd "$(dirname "$0")/../.."
./scripts/install-deps.sh build tshark libpcap-dev qemu-user \
  g++-arm-linux-gnueabihf libc6-dev-armhf-cross g++-mips-linux-gnu libc6-dev-mips-cross
jobs=$(nproc 2>/dev/null || echo 2)
for preset in arm arm-release mips; do
  echo "== preset $preset (under emulation)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
echo "== the targets' sample captures, checked on the host"
cmake --preset target-files >/dev/null
cmake --build --preset target-files -j "$jobs"
ctest --preset target-files -j "$jobs"
echo "== footprint"
./scripts/footprint.sh
