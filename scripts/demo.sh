#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Builds the library and its programs, records a capture and prints it.
#  - As root: tinypcapng-capture records the loopback interface of a private network
#    namespace while ping runs there (so only the demo's own traffic is
#    recorded), rotating files at 4 KiB; tinypcapng-print shows each file.
#  - Otherwise (recording needs CAP_NET_RAW): the demo program writes a
#    capture through the C API and reads it back, and tinypcapng-print shows it.
# Then tshark's view of the same file, where tshark is installed.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh build

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" --target demo tinypcapng-capture tinypcapng-print >/dev/null
bin=build/default
# A fresh directory of the demo's own (a fixed name in a shared /tmp could
# be another user's, or a link to elsewhere); kept for a look afterwards.
out=$(mktemp -d "${TMPDIR:-/tmp}/tinypcapng-demo.XXXXXX")
echo "-- the capture files go to $out"

if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  ./scripts/install-deps.sh iproute2 iputils-ping
  echo "-- tinypcapng-capture -i lo -w $out/loopback -C 4k, while ping 127.0.0.1 runs (a private network namespace)"
  unshare -n sh -c '
    capture=$1 out=$2
    ip link set lo up
    "$capture" -i lo -w "$out/loopback" -C 4k 2>"$out/capture.log" &
    pid=$!
    until grep -q "recording" "$out/capture.log"; do   # the recorder is ready
      kill -0 "$pid" 2>/dev/null || { cat "$out/capture.log"; exit 1; }
      sleep 0.1
    done
    ping -c 4 -i 0.2 -s 600 127.0.0.1 >/dev/null
    kill -INT "$pid"
    wait "$pid"' sh "$bin/programs/tinypcapng-capture" "$out"
  cat "$out/capture.log"
else
  echo "-- recording needs root (CAP_NET_RAW); the demo writes a capture instead (run as root to record loopback)"
  "$bin/examples/demo" "$out/demo.pcapng"
fi

for file in "$out"/*.pcapng; do
  echo "-- tinypcapng-print $file"
  "$bin/programs/tinypcapng-print" "$file"
done
if command -v tshark >/dev/null 2>&1; then
  echo "-- tshark reads $file as:"
  tshark -r "$file" -T fields -E header=y -e frame.number -e frame.time_epoch -e frame.interface_name \
    -e frame.packet_flags_direction -e frame.cap_len -e frame.len -e _ws.col.Info 2>/dev/null
fi
