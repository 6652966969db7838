# SPDX-License-Identifier: BSD-2-Clause
# shellcheck shell=sh
# Sourced by the stages in scripts/test.d: configure, build and test, in the
# same way for a preset and for a build with its own settings. Output of the
# configure step is kept back unless it fails.
#   . scripts/lib/build-and-test.sh
#   build_and_test_presets PRESET...      the whole suite
#   build_and_test_library_presets PRESET...
#                                         all but the program tests
#   build_tree DIR CMAKE_ARGUMENT...      configure a fresh DIR and build it
#   test_tree DIR [CTEST_ARGUMENT...]     the whole suite
#   test_tree_library DIR [CTEST_ARGUMENT...]
#                                         all but the program tests, of a
#                                         tree built with "$without_program_tests"
# The program tests (CTest label "programs": the tests of tinypcapng-capture
# and tinypcapng-print, run as programs or linked from their sources) take
# most of a suite's time and check code that only the compiler, its flags,
# the target and the library's stream path change. They run in the builds
# where those differ (docs/ci.md says which build catches what); the
# library's tests and the build checks run in every build.
# TINYPCAPNG_JOBS caps the parallel jobs on a shared machine.
jobs=${TINYPCAPNG_JOBS:-$(nproc 2>/dev/null || echo 2)}
program_label=programs
# Not built where they do not run; the label keeps out any that are.
without_program_tests=-DTINYPCAPNG_PROGRAM_TESTS=OFF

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

# build_preset PRESET [CMAKE_ARGUMENT...]
build_preset() {
  built_preset=$1
  shift
  quietly cmake --preset "$built_preset" "$@"
  cmake --build --preset "$built_preset" -j "$jobs"
}

build_and_test_presets() {
  for preset in "$@"; do
    echo "== preset $preset"
    build_preset "$preset"
    ctest --preset "$preset" -j "$jobs"
  done
}

build_and_test_library_presets() {
  for preset in "$@"; do
    echo "== preset $preset, all but the program tests"
    build_preset "$preset" "$without_program_tests"
    ctest --preset "$preset" -j "$jobs" -LE "^$program_label\$"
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

test_tree_library() {
  dir=$1
  shift
  test_tree "$dir" -LE "^$program_label\$" "$@"
}
