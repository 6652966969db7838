# SPDX-License-Identifier: BSD-2-Clause
# shellcheck shell=sh
# Sourced by the stages in scripts/test.d: configure, build and test, in the
# same way for a preset and for a build with its own settings. Output of the
# configure step is kept back unless it fails.
#   . scripts/lib/build-and-test.sh
#   build_and_test_presets PRESET...
#   build_tree DIR CMAKE_ARGUMENT...      configure a fresh DIR and build it
#   test_tree DIR [CTEST_ARGUMENT...]
# TINYPCAPNG_JOBS caps the parallel jobs on a shared machine.
jobs=${TINYPCAPNG_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Runs a command quietly; on failure prints its output and fails.
quietly() {
  quietly_log=$(mktemp)
  if ! "$@" >"$quietly_log" 2>&1; then
    cat "$quietly_log" >&2
    rm -f "$quietly_log"
    echo "failed: $*" >&2
    return 1
  fi
  rm -f "$quietly_log"
}

build_and_test_presets() {
  for preset in "$@"; do
    echo "== preset $preset"
    quietly cmake --preset "$preset"
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
  done
}

build_tree() {
  dir=$1
  shift
  rm -rf "$dir"
  quietly cmake -B "$dir" "$@"
  quietly cmake --build "$dir" -j "$jobs"
}

test_tree() {
  dir=$1
  shift
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@" >"$dir/ctest.log" 2>&1 ||
    { cat "$dir/ctest.log" >&2; return 1; }
  sed -n 's/^\(.*tests passed.*\)$/  \1/p' "$dir/ctest.log"
}
