#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The benchmark's smoke run: a few thousand packets, one round, no
# thresholds (no test asserts a time). It fails when the benchmark does not
# build, a variant fails to write or read, a reader sees other packets than
# were written, or the chart does not render.
set -eu
cd "$(dirname "$0")/../.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
./bench/run.sh --smoke --tsv "$out/bench.tsv" --svg "$out/bench.svg"
/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as e; e.parse(sys.argv[1])' "$out/bench.svg"
echo "bench smoke: passed"
