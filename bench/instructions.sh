#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# User-space instructions per packet, this library against libpcap, counted
# by valgrind's callgrind: writing (pcapng_write_enhanced_packet_block
# against pcap_dump) and reading (pcapng_file_read against pcap_next_ex, both
# on the same pcapng file) packets of 64, 512 and 1500 bytes. Each figure is
# the difference between runs of N and 2N packets divided by N, so what a
# run spends once (opening, the section and interface blocks, closing) drops
# out. Counts are exact and repeat from run to run, unlike wall-clock times.
#
#   bench/instructions.sh [--smoke] [--packets N] [--tsv FILE] [--svg FILE]
#
# Prints a Markdown table. --packets N sets the smaller run (default 20000);
# --smoke counts 200 and 400 packets: it checks that everything works and
# measures nothing worth reading (CI runs it where valgrind is installed).
# --tsv FILE writes the figures as tab-separated lines, --svg FILE renders
# them as a chart (bench/plot_instructions_svg.py).
#
# Only the instructions inside the calls named are counted (callgrind's
# --toggle-collect), callees included, the kernel's never: for reading, the
# whole of pcapng_file_read except the benchmark's callback, and every
# pcap_next_ex call. Built by the benchmark's preset (`bench` where it
# exists, else `release`), whose flags the output names.
set -eu
cd "$(dirname "$0")/.."

packets=20000
tsv=""
svg=""
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) packets=200 ;;
    --packets | --tsv | --svg)
      [ $# -gt 1 ] || { echo "$1 needs a value" >&2; exit 2; }
      case "$1" in --packets) packets=$2 ;; --tsv) tsv=$2 ;; --svg) svg=$2 ;; esac
      shift ;;
    *) echo "unknown argument $1 (usage: bench/instructions.sh [--smoke] [--packets N] [--tsv FILE] [--svg FILE])" >&2
       exit 2 ;;
  esac
  shift
done
case "$packets" in '' | *[!0-9]* | 0) echo "--packets needs a positive count" >&2; exit 2 ;; esac

./scripts/install-deps.sh build libpcap-dev valgrind ${svg:+python3}

preset=release
grep -q '"name": "bench"' CMakePresets.json && preset=bench
cmake --preset "$preset" -DTINYPCAPNG_BUILD_BENCH=ON >/dev/null
cmake --build --preset "$preset" -j "$(nproc 2>/dev/null || echo 2)" --target pcapng_instructions >/dev/null
driver=build/$preset/bench/pcapng_instructions
[ -x "$driver" ] || { echo "pcapng_instructions was not built (libpcap's development files?)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# count MODE SIZE PACKETS FUNCTION...: the instructions callgrind collected
# inside the functions named.
count() {
  mode=$1 size=$2 n=$3
  shift 3
  toggles=""
  for function in "$@"; do toggles="$toggles --toggle-collect=$function"; done
  file=$work/$mode-$size-$n.pcapng
  case "$mode" in read-*) file=$work/input-$size-$n.pcapng ;; esac
  # The names are callgrind's patterns, not the shell's.
  set -f
  # shellcheck disable=SC2086
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" --collect-atstart=no $toggles \
    "$driver" "$mode" "$size" "$n" "$file" 2>"$work/valgrind.log" ||
    { cat "$work/valgrind.log" >&2; exit 1; }
  set +f
  total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$work/callgrind.out")
  [ -n "$total" ] || { echo "no totals in callgrind's output for $mode $size" >&2; exit 1; }
  echo "$total"
}

# per_packet MODE SIZE FUNCTION...: instructions per packet, to one decimal.
per_packet() {
  mode=$1 size=$2
  shift 2
  small=$(count "$mode" "$size" "$packets" "$@")
  large=$(count "$mode" "$size" $((packets * 2)) "$@")
  awk -v a="$small" -v b="$large" -v n="$packets" 'BEGIN { printf "%.1f", (b - a) / n }'
}

cache=build/$preset/CMakeCache.txt
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")
upper=$(echo "$build_type" | tr '[:lower:]' '[:upper:]')
flags=$(sed -n "s/^CMAKE_CXX_FLAGS_$upper:[A-Z]*=//p" "$cache")
small_link=$(sed -n 's/^TINYPCAPNG_SMALL:[A-Z]*=//p' "$cache")
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")

rows=$work/rows.tsv
printf 'packet_size\twrite_tinypcapng\twrite_libpcap\tread_tinypcapng\tread_libpcap\n' >"$rows"
for size in 64 512 1500; do
  "$driver" prepare "$size" "$packets" "$work/input-$size-$packets.pcapng"
  "$driver" prepare "$size" $((packets * 2)) "$work/input-$size-$((packets * 2)).pcapng"
  write_library=$(per_packet write-tinypcapng "$size" pcapng_write_enhanced_packet_block)
  write_libpcap=$(per_packet write-libpcap "$size" pcap_dump)
  read_library=$(per_packet read-tinypcapng "$size" pcapng_file_read '*tally_packet*')
  read_libpcap=$(per_packet read-libpcap "$size" pcap_next_ex)
  printf '%s\t%s\t%s\t%s\t%s\n' "$size" "$write_library" "$write_libpcap" "$read_library" "$read_libpcap" >>"$rows"
  rm -f "$work"/*.pcapng
done

echo "User-space instructions per packet (callgrind; $((packets * 2)) minus $packets packets;" \
  "preset $preset: $build_type, $compiler $flags, TINYPCAPNG_SMALL=$small_link;" \
  "$(valgrind --version); libpcap $(dpkg-query -W -f='${Version}' libpcap0.8 2>/dev/null || echo '?')):"
echo
echo "| packet | write: tinypcapng | write: libpcap pcap_dump | read: tinypcapng | read: libpcap pcap_next_ex |"
echo "|---|---|---|---|---|"
awk -F '\t' 'NR > 1 {
  printf "| %s B | %.0f | %.0f | %.0f | %.0f |\n", $1, $2, $3, $4, $5
}' "$rows"

if [ -n "$tsv" ]; then cp "$rows" "$tsv"; fi
if [ -n "$svg" ]; then
  /usr/bin/python3 bench/plot_instructions_svg.py "$rows" "$svg"
  echo
  echo "chart: $svg"
fi
