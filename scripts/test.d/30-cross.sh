#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The suite on 32-bit targets, under qemu-user: ARM, the library's home, and
# big-endian MIPS, each as the test build (the whole suite) and as the
# size-optimised release (all but the program tests: the release presets
# change how the library is linked, which its tests check; the programs'
# code differs from the test build's only in the optimisation level).
# Tests that need host tools are not built there; instead each target writes
# a sample capture, and the host checks it byte for byte against its own and
# reads it with tshark and libpcap. Then ARM with musl: the static programs
# (preset musl-arm, its C check under qemu-arm), run by the ARM suite's
# program tests. Then the footprint table, and the armhf Debian packages.
set -eu
cd "$(dirname "$0")/../.."
# The test group: the recorder's tests run under the emulator too (tcpdump,
# tshark and ip as the host runs them), and the target-files build reads the
# targets' captures with tshark and libpcap.
./scripts/install-deps.sh test qemu-user dpkg-dev file lintian xz-utils \
  g++-arm-linux-gnueabihf libc6-dev-armhf-cross g++-mips-linux-gnu libc6-dev-mips-cross \
  musl-dev:armhf linux-libc-dev-armhf-cross
. scripts/lib/build-and-test.sh
# Under emulation, but for the last: the host checks the targets' captures.
build_and_test_presets arm mips
build_and_test_library_presets arm-release mips-release
build_and_test_presets target-files
echo "== ARM with musl: static programs, run by the ARM suite's program tests under qemu-arm"
build_and_test_presets musl-arm
musl_programs=$PWD/build/musl-arm/programs
musl_programs_test=build/arm-musl-programs
rm -rf "$musl_programs_test"
quietly cmake --preset arm -B "$musl_programs_test" -DTINYPCAPNG_BUILD_PROGRAMS=OFF -DTINYPCAPNG_BUILD_EXAMPLES=OFF \
  -DTINYPCAPNG_CAPTURE_UNDER_TEST="$musl_programs/tinypcapng-capture" \
  -DTINYPCAPNG_PRINT_UNDER_TEST="$musl_programs/tinypcapng-print"
cmake --build "$musl_programs_test" -j "$jobs" --target program_tests
ctest --test-dir "$musl_programs_test" -j "$jobs" --output-on-failure -R '^([A-Za-z]+/)?(CaptureProgram[A-Za-z]*|PrintProgram)\.'
echo "== footprint"
./scripts/footprint.sh
echo "== armhf Debian packages"
# GNUInstallDirs picks Debian's multiarch directory only for native builds,
# so the cross package names it.
# Debian's preprocessor flags, as a Debian build passes them.
package=build/package-armhf
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake --preset arm-release -B "$package" -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$cppflags" -DCMAKE_CXX_FLAGS="$cppflags" \
  -DCMAKE_INSTALL_LIBDIR=lib/arm-linux-gnueabihf -DTINYPCAPNG_BUILD_TESTS=OFF \
  -DTINYPCAPNG_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$package" -j "$jobs" >/dev/null
(cd "$package" && rm -f -- *.deb && cpack -G DEB >/dev/null)
runtime=$(ls "$package"/libtinypcapng1_*_armhf.deb)
dev=$(ls "$package"/libtinypcapng-dev_*_armhf.deb)
unpacked=$package/unpacked
rm -rf "$unpacked" && dpkg-deb -x "$runtime" "$unpacked"
lib=$unpacked/usr/lib/arm-linux-gnueabihf/libtinypcapng.so.1
arm-linux-gnueabihf-readelf -h "$lib" | grep -q 'Machine: *ARM' || { echo "$runtime holds no ARM library"; exit 1; }
READELF=arm-linux-gnueabihf-readelf NM=arm-linux-gnueabihf-nm \
  tests/check_library_abi.sh "$(readlink -f "$lib")" cmake/exports.map >/dev/null
dpkg-deb -c "$dev" | grep -q 'usr/lib/arm-linux-gnueabihf/pkgconfig/tinypcapng.pc' ||
  { echo "$dev holds no pkg-config file"; exit 1; }
./scripts/check-debs.sh "$package" armhf
