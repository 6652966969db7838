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
#   tests/check_docs.sh versions SOURCE_DIR VERSION
#       the release VERSION (the project's, from tinypcapng.h) is the top
#       version section of CHANGELOG.md, the top entry of the Debian
#       changelog and what every manual page states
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
  versions)
    version=$3
    wrong=""
    # The first section after "Unreleased": "## 0.2.0 - 2026-12-31".
    changelog=$(sed -n '/^## /{/^## Unreleased/d;p;q}' "$source_dir/CHANGELOG.md")
    version_pattern=$(echo "$version" | sed 's/\./\\./g')
    echo "$changelog" | grep -Eq "^## \[?$version_pattern\]? (-|—) [0-9]{4}-[0-9]{2}-[0-9]{2}\$" ||
      wrong="$wrong
CHANGELOG.md's top version section is '$changelog'"
    debian=$(sed -n 's/^tinypcapng (\(.*\)).*/\1/p' "$source_dir/packaging/debian/changelog" | head -n 1)
    case "$debian" in
      "$version"-[0-9]*) ;;
      *) wrong="$wrong
packaging/debian/changelog's top entry is '$debian'" ;;
    esac
    for page in "$source_dir"/docs/man/*.[1-9]; do
      grep -q "^\.TH [^ ]* [1-9] [0-9-]* \"tinypcapng $version\" " "$page" ||
        wrong="$wrong
${page#"$source_dir/"} states $(sed -n 's/^\.TH [^"]*\("[^"]*"\).*/\1/p' "$page")"
    done
    synopsis=$(sed -n 's/^\.BR "#define TINYPCAPNG_VERSION_[A-Z]*  " \([0-9]*\)$/\1/p' \
      "$source_dir/docs/man/tinypcapng.3" | tr '\n' . | sed 's/\.$//')
    [ "$synopsis" = "$version" ] || wrong="$wrong
docs/man/tinypcapng.3's synopsis defines $synopsis"
    if [ -n "$wrong" ]; then
      echo "the release is $version (include/tinypcapng.h), but:$wrong" >&2
      exit 1
    fi ;;
  *)
    echo "unknown check: $check" >&2
    exit 2 ;;
esac
