#!/bin/bash
# SPDX-License-Identifier: BSD-2-Clause
# The static musl ARM programs (preset musl-arm) beside Debian's armhf
# tcpdump and libpcap, as docs/building.md tabulates them: file sizes,
# stripped (the .debs ship theirs stripped) and compressed with xz -9, and the
# peak resident memory (getrusage's ru_maxrss, by GNU time) of recording 200
# packets and of printing them, each under qemu-arm. Under qemu-user the
# resident memory is the emulator's and the program's together; the first
# memory row (a static program doing nearly nothing) is the emulator's share.
# tcpdump cannot record under qemu-arm (libpcap's live capture asks
# SIOCETHTOOL, which qemu-user does not implement), so the recording is also
# measured natively on x86-64: the static musl recorder (preset musl-static)
# against the host's tcpdump.
#
#   scripts/musl-footprint.sh        (builds into build/musl-footprint/, root)
#
# The recordings are of the loopback device of a network namespace made for
# them, fed by a bounded ping to its own 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh build musl-tools tcpdump musl-dev:armhf linux-libc-dev-armhf-cross g++-arm-linux-gnueabihf \
  libc6-dev-armhf-cross qemu-user xz-utils iproute2 iputils-ping time
jobs=${TINYPCAPNG_JOBS:-$(nproc 2>/dev/null || echo 2)}
root=$PWD/build/musl-footprint
rm -rf "$root" && mkdir -p "$root/debs" "$root/sysroot" "$root/files"

cmake --preset musl-arm -B "$root/build" -DTINYPCAPNG_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build" -j "$jobs" >/dev/null
for program in tinypcapng-capture tinypcapng-print; do
  arm-linux-gnueabihf-strip -o "$root/$program" "$root/build/programs/$program"
done
cmake --preset musl-static -B "$root/build-x86-64" -DCMAKE_BUILD_TYPE=MinSizeRel -DTINYPCAPNG_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build-x86-64" -j "$jobs" >/dev/null

# tcpdump and libpcap as Debian ships them, and what they load at run time,
# over the cross toolchain's glibc, for qemu-arm -L.
(cd "$root/debs" && apt-get download -q tcpdump:armhf libpcap0.8:armhf libssl3:armhf libdbus-1-3:armhf \
  libsystemd0:armhf libcap2:armhf libgcrypt20:armhf liblz4-1:armhf liblzma5:armhf libzstd1:armhf \
  libgpg-error0:armhf >/dev/null 2>&1)
cp -a /usr/arm-linux-gnueabihf/lib "$root/sysroot/"
for deb in "$root"/debs/*.deb; do dpkg-deb -x "$deb" "$root/sysroot"; done
tcpdump=$root/sysroot/usr/bin/tcpdump
libpcap=$(readlink -f "$root/sysroot/usr/lib/arm-linux-gnueabihf/libpcap.so.0.8")

size() { stat -c %s "$1"; }
xz_size() { xz -9 -c "$1" | wc -c; }
row() { printf '| %s | %s | %s |\n' "$1" "$2" "$3"; }

echo "| | stripped | xz -9 |"
echo "|---|---|---|"
for file in "$root/tinypcapng-capture" "$root/tinypcapng-print" "$tcpdump" "$libpcap"; do
  row "$(basename "$file")" "$(size "$file") B" "$(xz_size "$file") B"
done
both=$(($(size "$tcpdump") + $(size "$libpcap")))
both_xz=$(($(xz_size "$tcpdump") + $(xz_size "$libpcap")))
row "tcpdump + libpcap" "$both B" "$both_xz B"
echo

namespace=tpfoot$$
ip netns add "$namespace"
trap 'ip netns delete "$namespace" 2>/dev/null || true' EXIT
ip -n "$namespace" link set lo up
in_namespace() { ip netns exec "$namespace" "$@"; }
# Peak RSS in KiB of a command under qemu-arm, its output discarded.
peak() {
  in_namespace /usr/bin/time -f %M -o "$root/files/rss" "$@" >/dev/null 2>"$root/files/stderr" ||
    { cat "$root/files/stderr" >&2; echo "failed: $*" >&2; exit 1; }
  cat "$root/files/rss"
}
# Records 200 packets of lo with the command, while a ping (bounded in count
# and time) gives it traffic.
record_peak() {
  in_namespace timeout 30 ping -q -c 2000 -i 0.005 127.0.0.1 >/dev/null 2>&1 &
  sender=$!
  kib=$(peak "$@")
  kill "$sender" 2>/dev/null || true
  wait "$sender" 2>/dev/null || true
  echo "$kib"
}
ours=$root/files/capture.pcapng
x86_64=$root/build-x86-64/programs
# Each measured before its row is printed: a command that fails stops the
# script (set -e) instead of leaving an empty cell.
arm_version=$(peak qemu-arm "$root/tinypcapng-capture" --version)
x86_version=$(peak "$x86_64/tinypcapng-capture" --version)
arm_record=$(record_peak qemu-arm "$root/tinypcapng-capture" -i lo -c 200 -w "$ours")
x86_record=$(record_peak "$x86_64/tinypcapng-capture" -i lo -c 200 -w "$root/files/x86-64.pcapng")
tcpdump_record=$(record_peak tcpdump -i lo -c 200 -w "$root/files/tcpdump.pcap")
arm_print=$(peak qemu-arm "$root/tinypcapng-print" "$ours")
x86_print=$(peak "$x86_64/tinypcapng-print" "$ours")
arm_tcpdump_print=$(peak qemu-arm -L "$root/sysroot" "$tcpdump" -n -r "$ours")
tcpdump_print=$(peak tcpdump -n -r "$ours")
echo "| peak RSS (KiB) | under qemu-arm, the emulator included | x86-64, native |"
echo "|---|---|---|"
echo "| tinypcapng-capture --version | $arm_version | $x86_version |"
echo "| tinypcapng-capture -i lo -c 200 -w FILE | $arm_record | $x86_record |"
echo "| tcpdump -i lo -c 200 -w FILE | — | $tcpdump_record |"
echo "| tinypcapng-print FILE (200 packets) | $arm_print | $x86_print |"
echo "| tcpdump -n -r FILE (the same file) | $arm_tcpdump_print | $tcpdump_print |"
# The recordings are what they say.
for file in "$ours" "$root/files/x86-64.pcapng"; do
  printed=$(qemu-arm "$root/tinypcapng-print" "$file" | wc -l)
  [ "$printed" -eq 200 ] || { echo "$file holds $printed packets, not 200" >&2; exit 1; }
done
