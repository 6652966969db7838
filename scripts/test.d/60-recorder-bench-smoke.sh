#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The recorder benchmark's smoke run: tinypcapng-capture, tcpdump -w and
# dumpcap -w each record a few thousand datagrams in network namespaces the
# benchmark creates. It fails when a file does not read in tshark or holds
# other than the packets its recorder says it captured; no figure is
# asserted. Needs root (skipped without it, except in CI).
set -eu
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -ne 0 ]; then
  if [ "${CI:-}" = true ]; then
    echo "recorder bench smoke: needs root" >&2
    exit 1
  fi
  echo "recorder bench smoke: skipped (needs root)"
  exit 0
fi
./scripts/install-deps.sh build tcpdump tshark wireshark-common iproute2 python3
jobs=${TINYPCAPNG_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target tinypcapng-capture recorder_bench_sender recorder_bench_counter
bash bench/recorder/run.sh --smoke --capture build/default/programs/tinypcapng-capture \
  --sender build/default/tests/recorder_bench_sender \
  --counter build/default/tests/recorder_bench_counter
