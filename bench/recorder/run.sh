#!/bin/bash
# SPDX-License-Identifier: BSD-2-Clause
# The recorder benchmark: tinypcapng-capture against tcpdump -w (pcap) and
# dumpcap -w (pcapng), each with its default settings, on the same traffic.
#
#   bench/recorder/run.sh --capture PATH --sender PATH [--smoke] [--count N]
#                         [--rounds R] [--sizes "64 1400"] [--cpu N] [--markdown FILE]
#
# --capture is the built tinypcapng-capture, --sender the built send_udp
# (bench/recorder/send_udp.c); the script builds nothing. It needs root: it
# creates three network namespaces joined by veth pairs, a sender, a router
# in the middle and a sink:
#
#   [sender] snd0 ---- rec0 [router] rec1 ---- sink0 [sink]
#
# The recorder under test records rec0, where each datagram passes once.
# Static neighbours and IPv6 off keep any other packet off the link; the
# sink does not own the destination and does not forward, so it drops the
# datagrams without a reply. Files go to tmpfs (/dev/shm) where there is one.
#
# For each payload size, each round runs the three recorders one after the
# other, in an order that turns with the round; each records COUNT datagrams
# that the sender sends as fast as one thread can (it stops by itself after
# COUNT, or after 60 s). A recorder is stopped with SIGINT 2 s after the
# sender ends (tcpdump's ring hands a partly filled block over after 1 s)
# and waited for. Measured: packets in its file (capinfos), the drops it
# reports itself, its CPU time (user + system, from wait4), its peak
# memory and its write calls (VmHWM and syscw in /proc/PID just before the
# stop), and the bytes of its files. The table gives medians over the rounds.
#
# --smoke: a few thousand datagrams, one round; asserts only that each file
# reads in tshark without complaint and holds as many packets as its
# recorder says it captured. No figure is asserted.
set -euo pipefail

capture=""
sender=""
smoke=0
count=1000000
rounds=5
sizes="64 1400"
markdown=""
pin_cpu=""
usage() {
    echo "usage: $0 --capture PATH --sender PATH [--smoke] [--count N] [--rounds R] [--sizes \"64 1400\"] [--cpu N] [--markdown FILE]" >&2
    exit 64
}
while [ $# -gt 0 ]; do
    case "$1" in
    --capture) capture=${2:?}; shift 2 ;;
    --sender) sender=${2:?}; shift 2 ;;
    --smoke) smoke=1; count=5000; rounds=1; shift ;;
    --count) count=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --sizes) sizes=${2:?}; shift 2 ;;
    --markdown) markdown=${2:?}; shift 2 ;;
    --cpu) pin_cpu=${2:?}; shift 2 ;;
    *) usage ;;
    esac
done
if [ ! -x "$capture" ] || [ ! -x "$sender" ]; then usage; fi
case "$count$rounds${sizes// /}$pin_cpu" in *[!0-9]*) usage ;; esac
# --cpu N: the sender and the recorder share CPU N, so that the recorder
# gets the CPU only when the sender yields it, and its ring has to hold what
# arrives meanwhile: a stress run for drops, not for CPU figures.
pin=()
if [ -n "$pin_cpu" ]; then
    command -v taskset >/dev/null || { echo "$0: taskset is not installed" >&2; exit 69; }
    pin=(taskset -c "$pin_cpu")
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "$0: needs root (network namespaces, packet sockets)" >&2
    exit 77
fi
for tool in ip tcpdump dumpcap capinfos tshark python3; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 69; }
done
capture=$(readlink -f "$capture")
sender=$(readlink -f "$sender")

# ---- Namespaces, files, cleanup ---------------------------------------------
ns_snd="tpbench$$-snd"
ns_rec="tpbench$$-rec"
ns_sink="tpbench$$-sink"
# One file at a time is kept: room for the largest, with its blocks' headers.
largest=0
for size in $sizes; do [ "$size" -gt "$largest" ] && largest=$size; done
needed=$((count * (largest + 120) + (64 << 20)))
shm_free=$(df -P -B1 /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }' || true)
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "${shm_free:-0}" -gt "$needed" ]; then
    work=$(mktemp -d -p /dev/shm tpbench.XXXXXX)
else
    work=$(mktemp -d)
    echo "recorder benchmark: /dev/shm lacks room for the files, they go to $work" >&2
fi
# tcpdump gives up root for its own user before it creates its file.
chmod 0777 "$work"
# The measuring wrapper running now, and the file with its recorder's pid.
running=""
running_pid_file=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    if [ -n "$running" ]; then
        if [ -s "$running_pid_file" ]; then
            kill -KILL "$(cat "$running_pid_file")" 2>/dev/null || true
        fi
        kill -KILL "$running" 2>/dev/null || true
        wait "$running" 2>/dev/null || true
    fi
    for ns in "$ns_snd" "$ns_rec" "$ns_sink"; do
        ip netns del "$ns" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for ns in "$ns_snd" "$ns_rec" "$ns_sink"; do
    ip netns add "$ns"
    ip netns exec "$ns" sh -c 'echo 1 >/proc/sys/net/ipv6/conf/all/disable_ipv6;
                               echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6'
    ip -n "$ns" link set lo up
done
ip -n "$ns_snd" link add snd0 type veth peer name rec0 netns "$ns_rec"
ip -n "$ns_rec" link add rec1 type veth peer name sink0 netns "$ns_sink"
ip -n "$ns_snd" addr add 10.201.1.1/24 dev snd0
ip -n "$ns_rec" addr add 10.201.1.2/24 dev rec0
ip -n "$ns_rec" addr add 10.201.2.1/24 dev rec1
ip -n "$ns_sink" addr add 10.201.2.2/24 dev sink0
ip -n "$ns_snd" link set snd0 up
ip -n "$ns_rec" link set rec0 up
ip -n "$ns_rec" link set rec1 up
ip -n "$ns_sink" link set sink0 up
ip netns exec "$ns_rec" sh -c 'echo 1 >/proc/sys/net/ipv4/ip_forward'
mac() { ip -n "$1" -o link show "$2" | sed 's/.*link\/ether \([0-9a-f:]*\).*/\1/'; }
destination=10.201.2.3
ip -n "$ns_snd" route add 10.201.2.0/24 via 10.201.1.2
ip -n "$ns_snd" neigh add 10.201.1.2 lladdr "$(mac "$ns_rec" rec0)" dev snd0 nud permanent
ip -n "$ns_rec" neigh add "$destination" lladdr "$(mac "$ns_sink" sink0)" dev rec1 nud permanent

# Runs a command, passes SIGINT on to it, and writes its pid to $2 and then
# "user_seconds system_seconds max_rss_kib exit_status" to $1 (wait4's
# figures, to the microsecond).
measure_py='
import os, signal, subprocess, sys
result, pid_file, command = sys.argv[1], sys.argv[2], sys.argv[3:]
signal.signal(signal.SIGINT, signal.SIG_IGN)
child = subprocess.Popen(command, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
with open(pid_file, "w") as f:
    f.write("%d\n" % child.pid)
_, status, usage = os.wait4(child.pid, 0)
with open(result, "w") as f:
    f.write("%.6f %.6f %d %d\n" % (usage.ru_utime, usage.ru_stime, usage.ru_maxrss, os.waitstatus_to_exitcode(status)))
'

# ---- One measurement -----------------------------------------------------
# Appends to $results: tool size sent in_file dropped cpu_seconds
# peak_rss_kib bytes writes send_seconds
failures=0
results="$work/results.txt"
: >"$results"
run_one() {
    local tool=$1 size=$2 round=$3
    local base="$work/$tool-$size-$round"
    local ready files=()
    local -a command
    case "$tool" in
    capture) command=("$capture" -i rec0 -w "$base"); ready='recording' ;;
    tcpdump) command=(tcpdump -i rec0 -w "$base.pcap"); ready='listening on' ;;
    dumpcap) command=(dumpcap -i rec0 -w "$base.pcapng"); ready='Capturing on' ;;
    esac
    ip netns exec "$ns_rec" "${pin[@]}" python3 -c "$measure_py" "$base.rusage" "$base.pid" "${command[@]}" \
        2>"$base.err" &
    running=$!
    running_pid_file="$base.pid"
    local waited=0
    until [ -s "$base.pid" ] && grep -q "$ready" "$base.err" 2>/dev/null; do
        if ! kill -0 "$running" 2>/dev/null || [ $waited -ge 100 ]; then
            echo "$tool did not start:" >&2
            cat "$base.err" >&2
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    local pid
    pid=$(cat "$base.pid")
    local sent_line sent send_seconds
    sent_line=$(ip netns exec "$ns_snd" "${pin[@]}" "$sender" "$destination" 9 "$size" "$count" 60 || true)
    sent=$(echo "$sent_line" | awk '{print $2}')
    send_seconds=$(echo "$sent_line" | awk '{print $4}')
    sleep 2
    # Peak memory: VmHWM starts anew at exec, unlike wait4's maxrss, which
    # would count the wrapper's own before it.
    local writes rss
    writes=$(awk '/^syscw:/ {print $2}' "/proc/$pid/io" 2>/dev/null || echo "")
    rss=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo "")
    kill -INT "$pid"
    wait "$running" || true
    running=""

    local user sys status
    read -r user sys _ status <"$base.rusage"
    local messages
    messages=$(cat "$base.err")
    local captured dropped
    case "$tool" in
    capture)
        # "N packets in F files, D dropped by the kernel"
        captured=$(echo "$messages" | sed -n 's/.* \([0-9][0-9]*\) packets\{0,1\} in [0-9]* files\{0,1\}.*/\1/p; s/^\([0-9][0-9]*\) packets\{0,1\} in [0-9]* files\{0,1\}.*/\1/p' | tail -1)
        dropped=$(echo "$messages" | sed -n 's/.* \([0-9][0-9]*\) dropped.*/\1/p' | tail -1)
        files=("$base"*.pcapng)
        ;;
    tcpdump)
        captured=$(echo "$messages" | sed -n 's/^\([0-9][0-9]*\) packets\{0,1\} captured.*/\1/p')
        dropped=$(echo "$messages" | sed -n 's/^\([0-9][0-9]*\) packets\{0,1\} dropped by kernel.*/\1/p')
        files=("$base.pcap")
        ;;
    dumpcap)
        captured=$(echo "$messages" | sed -n 's/.*Packets captured: \([0-9][0-9]*\).*/\1/p')
        dropped=$(echo "$messages" | sed -n "s|^Packets received/dropped on interface '[^']*': [0-9]*/\([0-9]*\).*|\1|p")
        files=("$base.pcapng")
        ;;
    esac
    local in_file=0 bytes=0 file n
    for file in "${files[@]}"; do
        [ -f "$file" ] || continue
        n=$(capinfos -M -c -T -r "$file" | awk -F'\t' '{print $2}')
        in_file=$((in_file + n))
        bytes=$((bytes + $(stat -c %s "$file")))
        if [ $smoke -eq 1 ]; then
            local complaint
            complaint=$(tshark -r "$file" -q 2>&1 >/dev/null | grep -v '^Running as user' || true)
            if [ -n "$complaint" ]; then
                echo "FAIL: tshark complains about $tool's $file: $complaint" >&2
                failures=$((failures + 1))
            fi
        fi
    done
    if [ $smoke -eq 1 ]; then
        if [ "${#files[@]}" -eq 0 ] || [ ! -f "${files[0]}" ]; then
            echo "FAIL: $tool wrote no file" >&2
            failures=$((failures + 1))
        elif [ "$in_file" != "${captured:-unknown}" ] || [ "$in_file" -eq 0 ]; then
            echo "FAIL: $tool says it captured ${captured:-nothing}, its files hold $in_file packets" >&2
            echo "$messages" >&2
            failures=$((failures + 1))
        fi
        if [ "$status" -ne 0 ]; then
            echo "FAIL: $tool exited with status $status" >&2
            echo "$messages" >&2
            failures=$((failures + 1))
        fi
    fi
    rm -f "${files[@]}"
    local cpu
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.6f", u + s }')
    local line="$tool $size ${sent:-0} $in_file ${dropped:--} $cpu ${rss:--} $bytes ${writes:--} ${send_seconds:--}"
    echo "  round $round: $line" >&2
    echo "$line" >>"$results"
}

# ---- The rounds ----------------------------------------------------------
tools=(capture tcpdump dumpcap)
echo "recorder benchmark: $count datagrams per run, payloads $sizes, $rounds round(s)" >&2
for round in $(seq 1 "$rounds"); do
    for size in $sizes; do
        for i in 0 1 2; do
            tool=${tools[$(((i + round) % 3))]}
            run_one "$tool" "$size" "$round" || failures=$((failures + 1))
        done
    done
done

# ---- The table -----------------------------------------------------------
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { # size tool field-number
    awk -v s="$1" -v t="$2" -v f="$3" '$1 == t && $2 == s && $f != "-" { print $f }' "$results" | median
}
table() {
    echo "| payload | recorder | sent | packets in the file | dropped (as reported) | CPU user+sys (s) | CPU per packet (ns) | file bytes | write calls | peak memory (MiB) | sender's time (s) |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|"
    local size tool label
    for size in $sizes; do
        for tool in "${tools[@]}"; do
            # shellcheck disable=SC2016 # Markdown code spans, not commands
            case "$tool" in
            capture) label='`tinypcapng-capture`' ;;
            tcpdump) label='`tcpdump -w` (pcap)' ;;
            dumpcap) label='`dumpcap -w` (pcapng)' ;;
            esac
            local sent in_file dropped cpu rss bytes writes per_packet send_seconds
            sent=$(column "$size" "$tool" 3)
            in_file=$(column "$size" "$tool" 4)
            dropped=$(column "$size" "$tool" 5)
            cpu=$(column "$size" "$tool" 6)
            rss=$(column "$size" "$tool" 7)
            bytes=$(column "$size" "$tool" 8)
            writes=$(column "$size" "$tool" 9)
            send_seconds=$(column "$size" "$tool" 10)
            per_packet=$(per_packet_ns "$tool" "$size")
            printf '| %s B | %s | %s | %s | %s | %.3f | %.0f | %s | %s | %.1f | %s |\n' "$size" "$label" "$sent" "$in_file" \
                "$dropped" "$cpu" "$per_packet" "$bytes" "$writes" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" \
                "$send_seconds"
        done
    done
    echo
    echo "Medians of $rounds round(s) of $count UDP datagrams per payload size${pin_cpu:+, the sender and the recorder sharing CPU $pin_cpu}."
    echo
    for size in $sizes; do
        local ours tcpdump_ns dumpcap_ns our_drops tcpdump_drops dumpcap_drops
        ours=$(per_packet_ns capture "$size")
        tcpdump_ns=$(per_packet_ns tcpdump "$size")
        dumpcap_ns=$(per_packet_ns dumpcap "$size")
        our_drops=$(column "$size" capture 5)
        tcpdump_drops=$(column "$size" tcpdump 5)
        dumpcap_drops=$(column "$size" dumpcap 5)
        awk -v size="$size" -v o="$ours" -v t="$tcpdump_ns" -v d="$dumpcap_ns" \
            -v od="$our_drops" -v td="$tcpdump_drops" -v dd="$dumpcap_drops" 'BEGIN {
            best = td < dd ? td : dd
            printf "- %s B: CPU per packet %.2fx dumpcap'"'"'s (target at most 0.5: %s), %.2fx tcpdump'"'"'s (target at most 1.5: %s); dropped %s, the better peer %s (target no more: %s)\n",
                size, o / d, o / d <= 0.5 ? "met" : "missed", o / t, o / t <= 1.5 ? "met" : "missed",
                od, best, od + 0 <= best + 0 ? "met" : "missed"
        }'
    done
}
per_packet_ns() { # tool size
    awk -v t="$1" -v s="$2" '$1 == t && $2 == s && $4 > 0 { print $6 / $4 * 1e9 }' "$results" | median
}
table_text=$(table)
echo "$table_text"
[ -n "$markdown" ] && echo "$table_text" >"$markdown"

if [ $failures -ne 0 ]; then
    echo "recorder benchmark: $failures failure(s)" >&2
    exit 1
fi
[ $smoke -eq 1 ] && echo "recorder bench smoke: passed" >&2
exit 0
