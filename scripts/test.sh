#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Runs the whole test suite: every stage in scripts/test.d, in order. Each
# stage installs what it needs and can also be run on its own. Each stage's
# wall time is printed when it ends, and all of them in a table at the end
# (also when a stage fails), so that CI shows where its minutes go.
set -eu
cd "$(dirname "$0")/.."
table=""
started=$(date +%s)

print_table() {
  echo "==== stage times (s)"
  printf '%b' "$table"
  printf '  %-40s %6d\n' total "$(($(date +%s) - started))"
}

for stage in scripts/test.d/*.sh; do
  echo "==== $stage"
  stage_started=$(date +%s)
  status=0
  sh "$stage" || status=$?
  seconds=$(($(date +%s) - stage_started))
  if [ "$status" -ne 0 ]; then
    echo "==== $stage failed after $seconds s"
    table="$table$(printf '  %-40s %6d failed' "$stage" "$seconds")\n"
    print_table
    exit "$status"
  fi
  echo "==== $stage: $seconds s"
  table="$table$(printf '  %-40s %6d' "$stage" "$seconds")\n"
done
print_table
echo "all tests passed"
