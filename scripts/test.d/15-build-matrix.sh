#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The builds others run, each from an empty build directory, with warnings
# as errors (but for the subdirectory build, which checks the default). Each
# catches its own kind of fault (docs/ci.md); none repeats another's suite:
#   Release with make, the library's tests (the generator and -O3's
#     warnings; the programs' code is the default build's)
#   None with Debian's dpkg-buildflags, CPPFLAGS added to CFLAGS and CXXFLAGS
#     as debhelper does (fortified, hardened), with Ninja and the portable
#     stdio path (TINYPCAPNG_PORTABLE_STDIO: no glibc stream internals), the
#     whole suite: the fortified calls check bounds inside objects, which
#     AddressSanitizer does not; the generator's order of building; the
#     library and the programs, which write and read through it, on the path
#     other C libraries take. (Fortify cannot size the C library's stream
#     buffers that the default path writes into, so that path loses nothing
#     here: the programs' own buffers and the library's are the same on both.)
#   clang Release, the library's tests (clang's warnings and optimiser; the
#     programs run under clang in the sanitizer build)
#   OSS-Fuzz's way: clang, the sanitizers and the fuzzer's coverage hooks in
#     CFLAGS and CXXFLAGS alone, libFuzzer from LIB_FUZZING_ENGINE: the
#     library, examples, programs and fuzz targets link, each target runs
#     5 000 inputs (the suite under the sanitizers is the unit stage's)
#   each cross toolchain file with Release, the library and programs built
#     (the presets' suites run under emulation in 30-cross.sh)
#   musl (cmake/toolchains/musl.cmake): its C check run under musl's loader,
#     against the sample capture the Release build writes; then the static
#     programs (preset musl-static, CFLAGS and CXXFLAGS on the command line as
#     distributions pass them), run by a glibc build's program tests
#   the library as a subdirectory of tests/consumer, a parent that sets no
#     build type: the type stays empty, no flags are added, the consumers
#     run; linked static by default, shared with BUILD_SHARED_LIBS=ON
# MinSizeRel is the release presets' (30-cross.sh, each with its suite) and
# the package build's (40-adoption.sh).
set -eu
cd "$(dirname "$0")/../.."
./scripts/install-deps.sh test ninja-build dpkg-dev musl-tools \
  g++-arm-linux-gnueabihf libc6-dev-armhf-cross g++-mips-linux-gnu libc6-dev-mips-cross
. scripts/lib/build-and-test.sh
matrix=build/matrix
strict=-DTINYPCAPNG_WARNINGS_AS_ERRORS=ON

fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== Release, make"
build_tree "$matrix/release-make" -S . -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release "$strict" \
  "$without_program_tests"
test_tree_library "$matrix/release-make"

echo "== None, dpkg-buildflags, Ninja, portable stdio"
(
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
  export CFLAGS CXXFLAGS LDFLAGS
  echo "  CXXFLAGS=$CXXFLAGS"
  echo "  LDFLAGS=$LDFLAGS"
  build_tree "$matrix/debian" -S . -G Ninja -DCMAKE_BUILD_TYPE=None -DTINYPCAPNG_PORTABLE_STDIO=ON "$strict"
  grep -q -- '-D_FORTIFY_SOURCE=2' "$matrix/debian/build.ninja" ||
    fail "the Debian build does not compile with CPPFLAGS"
  test_tree "$matrix/debian"
)

echo "== clang, Release"
(
  export CC=clang CXX=clang++
  build_tree "$matrix/clang-release" -S . -DCMAKE_BUILD_TYPE=Release "$strict" "$without_program_tests"
  test_tree_library "$matrix/clang-release"
)

echo "== OSS-Fuzz's way: sanitizers from CFLAGS and CXXFLAGS, libFuzzer from LIB_FUZZING_ENGINE"
oss_fuzz=$matrix/oss-fuzz
(
  export CC=clang CXX=clang++ LIB_FUZZING_ENGINE=-fsanitize=fuzzer
  CFLAGS="-O1 -fno-omit-frame-pointer -gline-tables-only -fsanitize=address,undefined,fuzzer-no-link"
  CXXFLAGS=$CFLAGS
  export CFLAGS CXXFLAGS
  echo "  CXXFLAGS=$CXXFLAGS"
  build_tree "$oss_fuzz" -S . -DCMAKE_BUILD_TYPE=Release -DTINYPCAPNG_FUZZ=ON -DTINYPCAPNG_BUILD_TESTS=OFF "$strict"
)
nm -D "$oss_fuzz/libtinypcapng.so" | grep -q ' U __asan_report' ||
  fail "the library of the OSS-Fuzz build is not built with the sanitizers of CFLAGS"
harnesses=$(find "$oss_fuzz/fuzz" -maxdepth 1 -type f -name '*_fuzzer' | sort)
[ -n "$harnesses" ] || fail "the OSS-Fuzz build made no fuzz targets"
for harness in $harnesses; do
  corpus=$oss_fuzz/corpus/$(basename "$harness")
  mkdir -p "$corpus"
  "$harness" -runs=5000 -timeout=30 "$corpus" >"$corpus.log" 2>&1 ||
    { tail -n 40 "$corpus.log" >&2; fail "$(basename "$harness") failed in the OSS-Fuzz build"; }
  echo "  $(basename "$harness"): $(grep -E '^Done [0-9]+ runs' "$corpus.log")"
done

for toolchain in cmake/toolchains/arm-linux-gnueabihf.cmake cmake/toolchains/mips-linux-gnu.cmake; do
  name=$(basename "$toolchain" .cmake)
  echo "== $name, Release (library and programs)"
  build_tree "$matrix/$name" -S . -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DTINYPCAPNG_BUILD_TESTS=OFF "$strict"
done

echo "== musl"
reference=$matrix/release-make/sample-capture.pcapng
"$matrix/release-make/tests/write_sample_capture" "$reference"
build_tree "$matrix/musl" -S . -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/musl.cmake -DCMAKE_BUILD_TYPE=Release \
  -DTINYPCAPNG_BUILD_EXAMPLES=OFF -DTINYPCAPNG_REFERENCE_CAPTURE="$PWD/$reference" \
  "$strict"
for binary in tests/musl_check programs/tinypcapng-capture programs/tinypcapng-print; do
  readelf -lW "$matrix/musl/$binary" | grep -q 'interpreter: /lib/ld-musl-' ||
    fail "$binary does not run under musl's loader"
done
test_tree "$matrix/musl" -V
grep '^[0-9]*: musl_check:' "$matrix/musl/ctest.log"

echo "== musl, static programs, flags on the command line; a glibc build's program tests run them"
musl_static=$matrix/musl-static
build_tree "$musl_static" -S . --preset musl-static -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-Os \
  -DCMAKE_CXX_FLAGS=-Os -DTINYPCAPNG_REFERENCE_CAPTURE="$PWD/$reference"
for program in tinypcapng-capture tinypcapng-print; do
  ! readelf -lW "$musl_static/programs/$program" | grep -q 'INTERP' || fail "$program is not linked statically"
done
test_tree "$musl_static"
musl_programs_test=$matrix/musl-programs-test
rm -rf "$musl_programs_test"
quietly cmake -B "$musl_programs_test" -S . -DCMAKE_BUILD_TYPE=Release "$strict" -DTINYPCAPNG_BUILD_PROGRAMS=OFF \
  -DTINYPCAPNG_BUILD_EXAMPLES=OFF -DTINYPCAPNG_CAPTURE_UNDER_TEST="$PWD/$musl_static/programs/tinypcapng-capture" \
  -DTINYPCAPNG_PRINT_UNDER_TEST="$PWD/$musl_static/programs/tinypcapng-print"
quietly cmake --build "$musl_programs_test" -j "$jobs" --target program_tests
test_tree "$musl_programs_test" -R '^([A-Za-z]+/)?(CaptureProgram[A-Za-z]*|PrintProgram)\.'

echo "== a subdirectory of a parent with no build type"
subdirectory=$matrix/subdirectory
build_tree "$subdirectory" -S tests/consumer -DTINYPCAPNG_SOURCE_DIR="$PWD" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$subdirectory/CMakeCache.txt")
[ -z "$build_type" ] || fail "the parent's empty build type became '$build_type'"
# The compile commands of the library and the parent: the parent's flags
# (none) and the library's own warnings, nothing that makes them fatal, no
# optimisation or debug level.
added=$(grep '"command"' "$subdirectory/compile_commands.json" | grep -oE ' (-O[0-9a-z]*|-g[0-9]*|-Werror[^ ]*) ' |
  sort -u | tr '\n' ' ')
[ -z "$added" ] || fail "flags added to a build with no build type: $added"
for program in consumer_c consumer_cxx consumer_c_static consumer_c_static_no_as_needed; do
  "$subdirectory/$program" "$subdirectory/$program.pcapng"
done
! readelf -dW "$subdirectory/consumer_c" | grep -q 'libtinypcapng' ||
  fail "as a subdirectory, tinypcapng::tinypcapng is not the static archive by default"
# The archive links as C in the parent's tree too: linked without
# --as-needed, a C program needs the C library alone.
needed=$(readelf -dW "$subdirectory/consumer_c_static_no_as_needed" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
[ "$needed" = "libc.so.6 " ] || fail "as a subdirectory, consumer_c_static_no_as_needed needs $needed"
build_tree "$subdirectory-static" -S tests/consumer -DTINYPCAPNG_SOURCE_DIR="$PWD" -DBUILD_SHARED_LIBS=OFF
! find "$subdirectory-static" -name 'libtinypcapng.so*' | grep -q . ||
  fail "with BUILD_SHARED_LIBS=OFF, the shared library is built"
"$subdirectory-static/consumer_c" "$subdirectory-static/consumer_c.pcapng"
build_tree "$subdirectory-shared" -S tests/consumer -DTINYPCAPNG_SOURCE_DIR="$PWD" -DBUILD_SHARED_LIBS=ON
readelf -dW "$subdirectory-shared/consumer_c" | grep -q 'NEEDED.*libtinypcapng\.so\.1' ||
  fail "with BUILD_SHARED_LIBS=ON, tinypcapng::tinypcapng is not the shared library"
"$subdirectory-shared/consumer_c" "$subdirectory-shared/consumer_c.pcapng"
echo "build matrix passed"
