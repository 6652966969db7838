#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The library's own suite, built with g++ and with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/../.."
./scripts/install-deps.sh test
jobs=$(nproc 2>/dev/null || echo 2)
for preset in default asan; do
  echo "== preset $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
