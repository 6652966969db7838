#!/bin/bash
# SPDX-License-Identifier: BSD-2-Clause
# The print benchmark: tinypcapng-print against tcpdump -r FILE -n, both
# writing their lines to /dev/null, on the same files.
#
#   bench/print/run.sh --print PATH [--smoke] [--packets N] [--rounds R]
#                      [--sizes "64 1500"] [--dir DIR] [--markdown FILE]
#
# --print is the built tinypcapng-print; the script builds nothing. For each
# frame size it writes N frames (1 000 000) as pcap and as pcapng
# (make_files.py: UDP, TCP and ICMP over IPv4, 10 microseconds apart) to
# DIR (/dev/shm where there is one, so the disk is not measured), then runs
# the two programs in turn R times (5) on each file, in an order that turns
# with the round, and reports the median wall-clock time of each as
# packets per second, with the ratio print / tcpdump (above 1: print is
# faster), and the median CPU time (user and system). Every run must exit
# with status 0.
#
# --smoke: a few thousand packets, one round; it also asserts that each
# program printed one line per packet. No figure is asserted.
set -euo pipefail

print=""
packets=1000000
rounds=5
sizes="64 1500"
dir=""
markdown=""
smoke=0
usage() {
    echo "usage: $0 --print PATH [--smoke] [--packets N] [--rounds R] [--sizes \"64 1500\"] [--dir DIR]" \
        "[--markdown FILE]" >&2
    exit 64
}
while [ $# -gt 0 ]; do
    case "$1" in
    --print) print=${2:?}; shift 2 ;;
    --smoke) smoke=1; packets=3000; rounds=1; shift ;;
    --packets) packets=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --sizes) sizes=${2:?}; shift 2 ;;
    --dir) dir=${2:?}; shift 2 ;;
    --markdown) markdown=${2:?}; shift 2 ;;
    *) usage ;;
    esac
done
[ -n "$print" ] || usage
[ -x "$print" ] || { echo "$print: not an executable" >&2; exit 66; }
here=$(cd "$(dirname "$0")" && pwd)
"$here/../../scripts/install-deps.sh" tcpdump python3 time
if [ -z "$dir" ]; then
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then dir=/dev/shm; else dir=${TMPDIR:-/tmp}; fi
fi
work=$(mktemp -d "$dir/print-bench.XXXXXX")
# A time zone given: with TZ unset glibc's localtime looks at /etc/localtime
# again for every call, which tcpdump makes once a packet (a stat a packet:
# three times its time here). print's default line is UTC and calls it not.
export TZ=UTC0
trap 'rm -rf "$work"' EXIT

# Seconds of wall-clock (bash's clock, to the microsecond; it includes
# starting /usr/bin/time) and of CPU time of one run, its output to /dev/null
# (or, in a smoke run, to a file whose lines are counted).
run_once() {
    local out=/dev/null start end
    [ "$smoke" = 1 ] && out="$work/lines"
    start=$EPOCHREALTIME
    if ! /usr/bin/time -f "%U %S" -o "$work/time" "$@" >"$out" 2>"$work/err"; then
        echo "failed: $*" >&2
        cat "$work/err" >&2
        exit 1
    fi
    end=$EPOCHREALTIME
    if [ "$smoke" = 1 ]; then
        local lines
        lines=$(wc -l <"$work/lines")
        if [ "$lines" -ne "$packets" ]; then
            echo "$*: $lines lines for $packets packets" >&2
            exit 1
        fi
    fi
    awk -v start="$start" -v end="$end" '{ printf "%.6f %.2f\n", end - start, $1 + $2 }' "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

table="| frame | file | packets | print, packets/s | tcpdump, packets/s | print / tcpdump | print CPU s | tcpdump CPU s |
|---:|---|---:|---:|---:|---:|---:|---:|"
for size in $sizes; do
    for format in pcapng pcap; do
        # One file at a time: 1 000 000 frames of 1500 bytes are 1.5 GB.
        file="$work/frames.$format"
        python3 "$here/make_files.py" "$packets" "$size" "$format" "$file"
        : >"$work/print.times"
        : >"$work/tcpdump.times"
        for round in $(seq 1 "$rounds"); do
            if [ $((round % 2)) = 1 ]; then order="print tcpdump"; else order="tcpdump print"; fi
            for tool in $order; do
                if [ "$tool" = print ]; then
                    run_once "$print" "$file" >>"$work/print.times"
                else
                    run_once tcpdump -r "$file" -n >>"$work/tcpdump.times"
                fi
            done
        done
        ours=$(awk '{ print $1 }' "$work/print.times" | median)
        theirs=$(awk '{ print $1 }' "$work/tcpdump.times" | median)
        our_cpu=$(awk '{ print $2 }' "$work/print.times" | median)
        their_cpu=$(awk '{ print $2 }' "$work/tcpdump.times" | median)
        row=$(awk -v n="$packets" -v a="$ours" -v b="$theirs" -v size="$size" -v f="$format" -v ca="$our_cpu" -v cb="$their_cpu" \
            'function rate(t) { return t > 0 ? sprintf("%.0f", n / t) : "-" }
             BEGIN { printf "| %d B | %s | %d | %s | %s | %s | %.2f | %.2f |", size, f, n, rate(a), rate(b),
                     (a > 0 && b > 0) ? sprintf("%.2f", b / a) : "-", ca, cb }')
        rm -f "$file"
        table="$table
$row"
        echo "$row"
    done
done
echo
echo "$table"
if [ -n "$markdown" ]; then echo "$table" >"$markdown"; fi
