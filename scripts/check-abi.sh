#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Compares the shared library's ABI with the baseline kept in
# abi/libtinypcapng.so.1.abi: the exported functions, their parameter and
# result types and the layout of every record they take or return, as
# libabigail reads them from the debug information of a fresh x86-64 build.
# Any difference fails: a changed type or a removed function breaks
# programs, and an added function needs a new baseline:
#   scripts/check-abi.sh            build, compare with the baseline
#   scripts/check-abi.sh --update   build, write the baseline
# Needs abigail-tools (abidw, abidiff).
set -eu
cd "$(dirname "$0")/.."
baseline=abi/libtinypcapng.so.1.abi
update=false
[ "${1:-}" = --update ] && update=true
work=$(mktemp -d "${TMPDIR:-/tmp}/tinypcapng-abi.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# Debug information with the source directory mapped away, so that the
# baseline names no checkout's path.
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$(pwd)/=" \
  -DTINYPCAPNG_BUILD_TESTS=OFF -DTINYPCAPNG_BUILD_EXAMPLES=OFF -DTINYPCAPNG_BUILD_PROGRAMS=OFF \
  -DTINYPCAPNG_INSTALL=OFF >/dev/null
cmake --build "$work/build" --target tinypcapng -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
library=$(readlink -f "$work/build/libtinypcapng.so.1")
# Only the types the public header declares or uses, without source
# locations or paths, so the file changes only when the ABI does.
abidw --headers-dir include --drop-private-types --no-show-locs --no-corpus-path \
  --no-comp-dir-path --type-id-style hash "$library" >"$work/current.abi"

if $update; then
  # The notes go inside the root element: abidiff recognises the file by
  # its first line.
  sed '1a\
  <!-- SPDX-License-Identifier: BSD-2-Clause -->\
  <!-- Written and compared by scripts/check-abi.sh -->' \
    "$work/current.abi" >"$baseline"
  echo "wrote $baseline"
  exit 0
fi
status=0
abidiff --no-show-locs --headers-dir2 include "$baseline" "$library" >"$work/report" 2>&1 || status=$?
# abidiff reads a damaged baseline partly, reports no change and exits 0.
if grep -q 'error' "$work/report"; then
  cat "$work/report"
  echo "FAIL: abidiff could not read $baseline" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  cat "$work/report"
  # abidiff's status is a bit set: 4 an ABI change (a function's parameter,
  # result or record type changed, or a function was added), 8 an
  # incompatible change (a function removed).
  if [ $((status & 12)) -ne 0 ]; then
    echo "FAIL: the ABI differs from $baseline (abidiff status $status). A changed or removed" \
         "function breaks programs linked against libtinypcapng.so.1; after adding a function," \
         "write the new baseline with scripts/check-abi.sh --update" >&2
  else
    echo "FAIL: abidiff could not compare (status $status)" >&2
  fi
  exit 1
fi
echo "ABI as in $baseline: $(grep -c '<elf-symbol ' "$baseline") functions, no change"
