#!/bin/sh
# Runs the whole test suite: the g++ build and the clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer. Installs what is missing.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test

jobs=$(nproc 2>/dev/null || echo 2)
for preset in default asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
echo "all tests passed"
