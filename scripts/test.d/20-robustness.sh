#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Robustness: the libFuzzer harnesses (the library's reader and writer, the
# print program's filter and packet summary) for about a minute each, side by
# side, from a seed corpus made at run time; any finding fails the stage and
# prints the input (turn it into a file under tests/fuzz_regressions).
# The crash-consistency, fault and interop tests, and the check of
# docs/interop.md against the interop results, are CTest tests that the unit
# stage runs in both of its builds.
set -eu
cd "$(dirname "$0")/../.."
./scripts/install-deps.sh test
jobs=${TINYPCAPNG_JOBS:-$(nproc 2>/dev/null || echo 2)}
seconds=${TINYPCAPNG_FUZZ_SECONDS:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
work=build/fuzz/run
rm -rf "$work"
/usr/bin/python3 fuzz/make_seed_corpus.py "$work/seeds"
harnesses="reader writer any_capture decode"
for harness in $harnesses; do
  mkdir -p "$work/corpus/$harness" "$work/findings/$harness"
  # Through a pipe, not straight into the log: the writer harness lowers the
  # file size limit around single calls, which must not cut a log file short.
  { "./build/fuzz/fuzz/${harness}_fuzzer" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$work/findings/$harness/" "$work/corpus/$harness" "$work/seeds/$harness" 2>&1
    echo "exit status $?"; } | cat >"$work/$harness.log" &
done
wait

failed=0
for harness in $harnesses; do
  log="$work/$harness.log"
  echo "== $harness harness: $(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse)' "$log" | tail -n 1)"
  grep '^stat::' "$log" || true
  if ! grep -q '^exit status 0$' "$log"; then
    failed=1
    grep -v 'failed to allocate' "$log" | tail -n 60
    for input in "$work/findings/$harness"/*; do
      [ -f "$input" ] || continue
      echo "-- finding $input, as hex:"
      od -An -v -tx1 "$input" | tr -d ' \n' | fold -w 64
      echo
    done
  fi
done
[ "$failed" -eq 0 ] || { echo "the fuzzers found faults" >&2; exit 1; }

