#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The benchmark's smoke run: a few thousand packets, one round, no
# thresholds (no test asserts a time). It fails when the benchmark does not
# build, a variant fails to write or read, a reader sees other packets than
# were written, or the chart does not render. The instruction counts get the
# same: a run of a few hundred packets under valgrind whose counts are not
# looked at, only that they come and their chart renders. The print
# benchmark (bench/print/run.sh) runs on a few thousand packets: it fails
# when print or tcpdump fails or prints other than a line per packet.
set -eu
cd "$(dirname "$0")/../.."
./scripts/install-deps.sh build valgrind python3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
./bench/run.sh --smoke --tsv "$out/bench.tsv" --svg "$out/bench.svg"
/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as e; e.parse(sys.argv[1])' "$out/bench.svg"
./bench/instructions.sh --smoke --tsv "$out/instructions.tsv" --svg "$out/instructions.svg"
/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as e; e.parse(sys.argv[1])' "$out/instructions.svg"
jobs=${TINYPCAPNG_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake --build --preset bench -j "$jobs" --target tinypcapng-print >/dev/null
bash bench/print/run.sh --smoke --print build/bench/programs/tinypcapng-print --dir "$out"
echo "bench smoke: passed"
