#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Builds the benchmark (preset bench: the release build and the benchmark)
# and runs it, printing one table.
#   bench/run.sh [--svg FILE] [pcapng_bench options]
# --smoke: a small, fast run that checks everything works (CI runs it);
# --dir DIR: put the files in DIR instead of /dev/shm; --rounds N,
# --seconds S, --packets N, --tsv FILE, --only write:KEY,read:KEY.
# --svg FILE also renders the throughput chart to FILE.
set -eu
cd "$(dirname "$0")/.."

# Takes --svg out of the arguments; the rest go to the benchmark.
svg=""
tsv=""
left=$#
while [ "$left" -gt 0 ]; do
  arg=$1
  shift
  left=$((left - 1))
  case "$arg" in
    --svg | --tsv)
      [ "$left" -gt 0 ] || { echo "$arg needs a value" >&2; exit 2; }
      if [ "$arg" = --svg ]; then svg=$1; else tsv=$1; fi
      shift
      left=$((left - 1)) ;;
    *) set -- "$@" "$arg" ;;
  esac
done
if [ -n "$svg" ] && [ -z "$tsv" ]; then
  tsv=$(mktemp)
  trap 'rm -f "$tsv"' EXIT
fi
if [ -n "$tsv" ]; then set -- "$@" --tsv "$tsv"; fi

# The peers' development files; Debian's python3 for the chart.
./scripts/install-deps.sh build libpcap-dev libwiretap-dev libwireshark-dev libwsutil-dev \
  libglib2.0-dev pkg-config ${svg:+python3}

cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
./build/bench/bench/pcapng_bench "$@"
if [ -n "$svg" ]; then
  /usr/bin/python3 bench/plot_svg.py "$tsv" "$svg"
  echo "chart: $svg"
fi
