#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Checks that documents show what the code does today.
#
#   tests/check_docs.sh file-format SOURCE_DIR DEMO
#       the hex dumps in docs/file-format.md are the blocks DEMO writes, as
#       scripts/format-hexdump.sh prints them
#   tests/check_docs.sh readme-example SOURCE_DIR
#       the C example in README.md is examples/write_then_read.c from its
#       first #include on
#
# Exits 77 (skipped) when xxd is missing, except under CI=true, where that
# is a failure.
set -eu
check=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case "$check" in
  file-format)
    if ! command -v xxd >/dev/null 2>&1; then
      echo "xxd is missing (package xxd)" >&2
      [ "${CI:-}" = true ] && exit 1
      exit 77
    fi
    dump_lines='^[0-9a-f]\{8\}: '
    sh "$source_dir/scripts/format-hexdump.sh" "$3" >"$work/dump"
    grep "$dump_lines" "$work/dump" >"$work/written" || { echo "format-hexdump.sh printed no dump" >&2; exit 1; }
    grep "$dump_lines" "$source_dir/docs/file-format.md" >"$work/documented" || true
    if ! diff -u "$work/documented" "$work/written"; then
      echo "the hex dumps in docs/file-format.md differ from what the library writes;" \
           "scripts/format-hexdump.sh prints the new ones" >&2
      exit 1
    fi ;;
  readme-example)
    awk '/^```c$/ { inside = 1; next } inside && /^```$/ { exit } inside' \
      "$source_dir/README.md" >"$work/readme"
    sed -n '/^#include/,$p' "$source_dir/examples/write_then_read.c" >"$work/example"
    [ -s "$work/example" ] || { echo "examples/write_then_read.c has no #include" >&2; exit 1; }
    if ! diff -u "$work/readme" "$work/example"; then
      echo "README.md's example is not examples/write_then_read.c" >&2
      exit 1
    fi ;;
  *)
    echo "unknown check: $check" >&2
    exit 2 ;;
esac
