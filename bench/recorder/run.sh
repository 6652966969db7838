#!/bin/bash
# SPDX-License-Identifier: BSD-2-Clause
# The recorder benchmark: tinypcapng-capture against tcpdump -w (pcap) and
# dumpcap -w (pcapng), each with its default settings, on the same traffic,
# up to and past the rate where they start to lose packets.
#
#   bench/recorder/run.sh --capture PATH --sender PATH --counter PATH [--smoke]
#                         [--rates "100000 300000 0"] [--seconds S] [--count N]
#                         [--threads T] [--rounds R] [--sizes "64 1400"]
#                         [--buffers "1024 16384"] [--cpu N] [--markdown FILE]
#
# --capture is the built tinypcapng-capture, --sender the built send_raw
# (bench/recorder/send_raw.c), --counter the built count_tagged
# (bench/recorder/count_tagged.c); the script builds nothing. It needs root:
# it creates three network namespaces joined by veth pairs, a sender, a
# router in the middle and a sink:
#
#   [sender] snd0 ---- rec0 [router] rec1 ---- sink0 [sink]
#
# The recorder under test records rec0, where each frame passes once.
# Static neighbours and IPv6 off keep any other packet off the link; the
# sink does not own the destination and does not forward, so it drops the
# datagrams without a reply. Files go to tmpfs (/dev/shm) where there is one.
#
# The sender writes Ethernet frames from T threads (8), each on its own raw
# packet socket past the queueing discipline, in sendmmsg batches: paced at
# each rate of --rates (packets per second in all) for S seconds (2), and
# flat out (rate 0) for N frames (1 000 000); every run stops by itself
# after its count or 60 s. Each payload carries the run's number and the
# frame's sequence number, so the frames missing from a file are counted by
# reading the file with the library (count_tagged; tcpdump's pcap converted
# by editcap first), not taken from the recorder's summary. Loss is against
# the frames that reached rec0 (its receive counter): what the sender's own
# veth dropped no recorder could have seen.
#
# For each payload size and rate, each round runs the recorders one after
# the other, in an order that turns with the round: the three tools with
# their defaults, and tinypcapng-capture again with each -B of --buffers
# (KiB). A recorder is stopped with SIGINT 2 s after the sender ends
# (tcpdump's ring hands a partly filled block over after 1 s) and waited
# for. Measured besides: its CPU time (user + system, from wait4), its peak
# memory (VmHWM in /proc/PID just before the stop). The tables give medians
# over the rounds.
#
# --smoke: one paced rate, a few thousand frames, one round; asserts only
# that each file reads in tshark without complaint, holds as many packets as
# its recorder says it captured, and every frame's tag at most once. No
# figure is asserted.
set -euo pipefail

capture=""
sender=""
counter=""
smoke=0
rates="100000 300000 600000 0"
seconds=2
count=1000000
threads=8
rounds=3
sizes="64 1400"
buffers=""
markdown=""
pin_cpu=""
usage() {
    echo "usage: $0 --capture PATH --sender PATH --counter PATH [--smoke] [--rates \"100000 0\"] [--seconds S]" \
        "[--count N] [--threads T] [--rounds R] [--sizes \"64 1400\"] [--buffers \"1024 16384\"] [--cpu N]" \
        "[--markdown FILE]" >&2
    exit 64
}
while [ $# -gt 0 ]; do
    case "$1" in
    --capture) capture=${2:?}; shift 2 ;;
    --sender) sender=${2:?}; shift 2 ;;
    --counter) counter=${2:?}; shift 2 ;;
    --smoke) smoke=1; rates=20000; seconds=1; rounds=1; buffers=""; shift ;;
    --rates) rates=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --count) count=${2:?}; shift 2 ;;
    --threads) threads=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --sizes) sizes=${2:?}; shift 2 ;;
    --buffers) buffers=${2:?}; shift 2 ;;
    --markdown) markdown=${2:?}; shift 2 ;;
    --cpu) pin_cpu=${2:?}; shift 2 ;;
    *) usage ;;
    esac
done
if [ ! -x "$capture" ] || [ ! -x "$sender" ] || [ ! -x "$counter" ]; then usage; fi
case "$count$rounds$seconds$threads${sizes// /}${rates// /}${buffers// /}$pin_cpu" in *[!0-9]*) usage ;; esac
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
for tool in ip tcpdump dumpcap editcap tshark python3; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 69; }
done
capture=$(readlink -f "$capture")
sender=$(readlink -f "$sender")
counter=$(readlink -f "$counter")

# The frames of one run: paced, the rate for the duration; flat out, --count.
frames_for() { # rate
    if [ "$1" -eq 0 ]; then echo "$count"; else echo $(($1 * seconds)); fi
}

# ---- Namespaces, files, cleanup ---------------------------------------------
ns_snd="tpbench$$-snd"
ns_rec="tpbench$$-rec"
ns_sink="tpbench$$-sink"
# One file at a time is kept: room for the largest, with its blocks' headers.
largest=0
for size in $sizes; do [ "$size" -gt "$largest" ] && largest=$size; done
most=0
for rate in $rates; do n=$(frames_for "$rate"); [ "$n" -gt "$most" ] && most=$n; done
# The recorder's file and, for tcpdump's, its pcapng copy.
needed=$((2 * most * (largest + 120) + (64 << 20)))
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
rec0_mac=$(mac "$ns_rec" rec0)
ip -n "$ns_snd" neigh add 10.201.1.2 lladdr "$rec0_mac" dev snd0 nud permanent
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
# Appends to $results: tool size rate sent reached distinct dropped
# cpu_seconds peak_rss_kib in_file send_seconds
failures=0
results="$work/results.txt"
: >"$results"
run_number=0
rec0_received() { ip netns exec "$ns_rec" cat /sys/class/net/rec0/statistics/rx_packets; }
run_one() {
    local tool=$1 size=$2 rate=$3 round=$4
    local base="$work/$tool-$size-$rate-$round"
    local ready files=()
    local -a command
    case "$tool" in
    capture) command=("$capture" -i rec0 -w "$base.pcapng"); ready='recording' ;;
    capture-B*) command=("$capture" -i rec0 -B "${tool#capture-B}" -w "$base.pcapng"); ready='recording' ;;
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
    run_number=$((run_number + 1))
    local frames sent_line sent send_seconds before after
    frames=$(frames_for "$rate")
    before=$(rec0_received)
    sent_line=$(ip netns exec "$ns_snd" "${pin[@]}" "$sender" snd0 "$rec0_mac" 10.201.1.1 "$destination" 9 \
        "$size" "$frames" 60 "$threads" "$rate" "$run_number" || true)
    sent=$(echo "$sent_line" | awk '{print $2}')
    send_seconds=$(echo "$sent_line" | awk '{print $4}')
    sleep 2
    after=$(rec0_received)
    # Peak memory: VmHWM starts anew at exec, unlike wait4's maxrss, which
    # would count the wrapper's own before it.
    local rss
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
    capture*)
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
    local readable=() file
    for file in "${files[@]}"; do
        [ -f "$file" ] || continue
        if [ $smoke -eq 1 ]; then
            local complaint
            complaint=$(tshark -r "$file" -q 2>&1 >/dev/null | grep -v '^Running as user' || true)
            if [ -n "$complaint" ]; then
                echo "FAIL: tshark complains about $tool's $file: $complaint" >&2
                failures=$((failures + 1))
            fi
        fi
        case "$file" in
        *.pcap) editcap -F pcapng "$file" "$file.pcapng"; readable+=("$file.pcapng") ;;
        *) readable+=("$file") ;;
        esac
    done
    local in_file=0 tagged=0 distinct=0 counted
    if [ ${#readable[@]} -gt 0 ]; then
        counted=$("$counter" "$run_number" "$frames" "${readable[@]}") || {
            echo "FAIL: $tool's files do not read whole" >&2
            failures=$((failures + 1))
        }
        read -r _ in_file _ tagged _ distinct <<<"$counted"
    fi
    if [ $smoke -eq 1 ]; then
        if [ ${#readable[@]} -eq 0 ]; then
            echo "FAIL: $tool wrote no file" >&2
            failures=$((failures + 1))
        elif [ "$in_file" != "${captured:-unknown}" ] || [ "$in_file" -eq 0 ]; then
            echo "FAIL: $tool says it captured ${captured:-nothing}, its files hold $in_file packets" >&2
            echo "$messages" >&2
            failures=$((failures + 1))
        elif [ "$tagged" != "$distinct" ]; then
            echo "FAIL: $tool's files hold $tagged tagged frames, only $distinct different ones" >&2
            failures=$((failures + 1))
        fi
        if [ "$status" -ne 0 ]; then
            echo "FAIL: $tool exited with status $status" >&2
            echo "$messages" >&2
            failures=$((failures + 1))
        fi
    fi
    rm -f "${files[@]}" "${readable[@]}"
    local cpu
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.6f", u + s }')
    local line="$tool $size $rate ${sent:-0} $((after - before)) $distinct ${dropped:--} $cpu ${rss:--} $in_file ${send_seconds:-0}"
    echo "  round $round: $line" >&2
    echo "$line" >>"$results"
}

# ---- The rounds ----------------------------------------------------------
tools=(capture tcpdump dumpcap)
for b in $buffers; do tools+=("capture-B$b"); done
echo "recorder benchmark: payloads $sizes, rates $rates (0: flat out), $threads sender threads," \
    "$rounds round(s), tools ${tools[*]}" >&2
for round in $(seq 1 "$rounds"); do
    for size in $sizes; do
        for rate in $rates; do
            for i in $(seq 0 $((${#tools[@]} - 1))); do
                tool=${tools[$(((i + round) % ${#tools[@]}))]}
                run_one "$tool" "$size" "$rate" "$round" || failures=$((failures + 1))
            done
        done
    done
done
[ -n "$markdown" ] && cp "$results" "$markdown.results"

# ---- The tables ----------------------------------------------------------
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The median of an expression over the rows of one tool, size and rate.
stat() { # tool size rate awk-expression
    awk -v t="$1" -v s="$2" -v r="$3" '$1 == t && $2 == s && $3 == r { print '"$4"' }' "$results" | median
}
loss_of() { stat "$1" "$2" "$3" '($5 > 0 ? 100 * ($5 - $6) / $5 : 0)'; }
ns_of() { stat "$1" "$2" "$3" '($10 > 0 ? $8 / $10 * 1e9 : 0)'; }
rate_label() { if [ "$1" -eq 0 ]; then echo "flat out"; else echo "$1"; fi; }
table() {
    local size rate tool
    echo "| payload | rate asked (pps) | sent (pps) | reached rec0 | loss: capture / tcpdump / dumpcap | CPU per packet (ns): capture / tcpdump / dumpcap |"
    echo "|---|---|---|---|---|---|"
    for size in $sizes; do
        for rate in $rates; do
            local pps reached
            # What the sender managed over its runs (all of them, every tool's).
            pps=$(awk -v s="$size" -v r="$rate" '$2 == s && $3 == r && $11 > 0 { print $4 / $11 }' "$results" | median)
            reached=$(awk -v s="$size" -v r="$rate" '$2 == s && $3 == r && $4 > 0 { print 100 * $5 / $4 }' "$results" | median)
            printf '| %s B | %s | %.0f | %.1f %% | %.2f %% / %.2f %% / %.2f %% | %.0f / %.0f / %.0f |\n' "$size" \
                "$(rate_label "$rate")" "$pps" "$reached" \
                "$(loss_of capture "$size" "$rate")" "$(loss_of tcpdump "$size" "$rate")" \
                "$(loss_of dumpcap "$size" "$rate")" "$(ns_of capture "$size" "$rate")" \
                "$(ns_of tcpdump "$size" "$rate")" "$(ns_of dumpcap "$size" "$rate")"
        done
    done
    echo
    echo "Medians of $rounds round(s); $threads sender threads; paced runs last $seconds s, flat-out runs send $count" \
        "frames${pin_cpu:+; the sender and the recorder sharing CPU $pin_cpu}. Reached rec0: of the frames sent, those the" \
        "veth delivered. Loss: frames that reached rec0 but are not in the file. Peak memory (MiB): $(for tool in capture tcpdump dumpcap; do
            printf '%s %.1f ' "$tool" "$(awk -v t="$tool" '$1 == t && $9 != "-" { print $9 / 1024 }' "$results" | median)"
        done)"
    if [ -n "$buffers" ]; then
        echo
        local header="| payload | rate (pps) | loss with -B (KiB): default"
        for b in $buffers; do header="$header / $b"; done
        echo "$header | peak memory (MiB) |"
        echo "|---|---|---|---|"
        for size in $sizes; do
            for rate in $rates; do
                local losses memory
                losses=$(printf '%.2f %%' "$(loss_of capture "$size" "$rate")")
                memory=$(printf '%.1f' "$(stat capture "$size" "$rate" '$9 / 1024')")
                for b in $buffers; do
                    losses="$losses / $(printf '%.2f %%' "$(loss_of "capture-B$b" "$size" "$rate")")"
                    memory="$memory / $(printf '%.1f' "$(stat "capture-B$b" "$size" "$rate" '$9 / 1024')")"
                done
                echo "| $size B | $(rate_label "$rate") | $losses | $memory |"
            done
        done
    fi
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
