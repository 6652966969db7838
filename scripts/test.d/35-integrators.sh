#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The library and programs built as two embedded distributions build a
# CMake package, static-only and for their targets, then run there:
#  - as a Buildroot package (package/pkg-cmake.mk with BR2_STATIC_LIBS),
#    32-bit ARM (arm-linux-gnueabihf): Buildroot's own toolchain file,
#    make, DESTDIR installs into staging and target;
#  - as an OpenWrt package (include/cmake.mk), big-endian MIPS
#    (mips-linux-gnu): the compilers and flags on the command line and in
#    the environment, Ninja, a DESTDIR install.
# Both with -Os and -static, tests off. Each build must be free of compiler
# warnings; the installed programs must be static, print a capture as the
# host's build prints it, and answer --version and -h under qemu-user; as
# root the ARM recorder also records a veth link in a network namespace
# this stage makes.
set -eu
cd "$(dirname "$0")/../.."
./scripts/install-deps.sh cmake make ninja-build g++ gcc file python3 qemu-user iproute2 iputils-ping \
  g++-arm-linux-gnueabihf libc6-dev-armhf-cross g++-mips-linux-gnu libc6-dev-mips-cross
. scripts/lib/build-and-test.sh
source_dir=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tinypcapng-integrators.XXXXXX")
namespaces=""
cleanup() {
  for namespace in $namespaces; do ip netns delete "$namespace" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() { echo "FAIL: $*" >&2; exit 1; }

# Compiler warnings in a build log. glibc's linker notes that a static
# program calling getpwnam, initgroups or dlopen needs glibc's shared
# libraries at run time for those calls alone are not the code's: the
# recorder looks users up for -Z and loads libpcap for -f expressions.
# (Buildroot allows static-only builds with uClibc-ng and musl only.)
# Configuring may warn only that Buildroot's generic switches (BUILD_DOCS,
# BUILD_TESTS, ...) name nothing here, as it does for most packages.
check_warnings() {
  warnings=$(grep -i 'warning' "$1" |
    grep -v "warning: Using '\(getpwnam\|initgroups\|dlopen\)' in statically linked applications" || true)
  [ -z "$warnings" ] || fail "$2 warns:
$warnings"
  configure_log=${1%build.log}configure.log
  [ "$(grep -c 'CMake Warning' "$configure_log")" -eq \
    "$(grep -c 'Manually-specified variables were not used' "$configure_log")" ] ||
    fail "configuring $2 warns: $(cat "$configure_log")"
}

# The installed programs: static, running alone under the emulator.
check_programs() {
  root=$1 qemu=$2 name=$3
  for program in tinypcapng-capture tinypcapng-print; do
    path=$root/usr/bin/$program
    [ -x "$path" ] || fail "$name installed no $path"
    file -b "$path" | grep -q 'statically linked' || fail "$name: $program is not static: $(file -b "$path")"
    ! readelf -dW "$path" 2>/dev/null | grep -q 'NEEDED' || fail "$name: $program needs shared libraries"
  done
  "$qemu" "$root/usr/bin/tinypcapng-capture" --version | grep -qx "tinypcapng-capture $version" ||
    fail "$name: tinypcapng-capture --version does not print $version"
  "$qemu" "$root/usr/bin/tinypcapng-capture" -h | grep -q -- '-w FILE' ||
    fail "$name: tinypcapng-capture -h prints no usage"
  for capture in "$work/demo.pcapng" "$work/demo.pcap"; do
    "$qemu" "$root/usr/bin/tinypcapng-print" -x "$capture" >"$work/$name-print.txt" ||
      fail "$name: tinypcapng-print $capture fails"
    "$work/host/programs/tinypcapng-print" -x "$capture" >"$work/host-print.txt"
    [ "$(grep -c '^[0-9]' "$work/host-print.txt")" -eq 5 ] || fail "the host prints no five packets of $capture"
    cmp -s "$work/host-print.txt" "$work/$name-print.txt" ||
      fail "$name: tinypcapng-print of $capture differs from the host's: $(diff "$work/host-print.txt" "$work/$name-print.txt")"
  done
  echo "$name: both programs static; tinypcapng-print prints the captures as the host's does"
}

echo "== the host's printer and captures to print"
build_tree "$work/host" -DCMAKE_BUILD_TYPE=Release -DTINYPCAPNG_BUILD_TESTS=OFF
"$work/host/examples/demo" "$work/demo.pcapng" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/host/CMakeCache.txt")
# The same packets as classic pcap, through the printer's other reader.
python3 - "$work/demo.pcapng" "$work/demo.pcap" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
out = [struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 262144, 1)]
offset = 0
while offset + 12 <= len(data):
    kind, length = struct.unpack_from("<II", data, offset)
    if length < 12:
        break
    if kind == 6:
        _, _, _, high, low, captured, original = struct.unpack_from("<IIIIIII", data, offset)
        stamp = (high << 32) | low
        out.append(struct.pack("<IIII", stamp // 1000000, stamp % 1000000, captured, original))
        out.append(data[offset + 28:offset + 28 + captured])
    offset += length
open(sys.argv[2], "wb").write(b"".join(out))
EOF

echo "== Buildroot: 32-bit ARM, static-only"
# What Buildroot writes as $(HOST_DIR)/share/buildroot/toolchainfile.cmake
# (support/misc/toolchainfile.cmake.in), for a BR2_STATIC_LIBS=y,
# BR2_OPTIMIZE_S=y configuration: its own system name with a platform file
# that is Linux's, the build-type flags emptied so that its CFLAGS decide,
# TARGET_CFLAGS (TARGET_CPPFLAGS' large-file macros, -Os) and TARGET_LDFLAGS
# (-static) as the cache's default flags, the staging directory as sysroot
# and find root.
buildroot=$work/buildroot
arm_sysroot=/usr/arm-linux-gnueabihf
mkdir -p "$buildroot/host/share/buildroot/Platform" "$buildroot/staging" "$buildroot/target"
echo 'include(Platform/Linux)' >"$buildroot/host/share/buildroot/Platform/Buildroot.cmake"
cat >"$buildroot/host/share/buildroot/toolchainfile.cmake" <<EOF
list(APPEND CMAKE_MODULE_PATH \${CMAKE_CURRENT_LIST_DIR})
if(NOT DEFINED CMAKE_SYSTEM_NAME)
  set(CMAKE_SYSTEM_NAME Buildroot)
endif()
if(NOT DEFINED CMAKE_SYSTEM_VERSION)
  set(CMAKE_SYSTEM_VERSION 1)
endif()
if(NOT DEFINED CMAKE_SYSTEM_PROCESSOR)
  set(CMAKE_SYSTEM_PROCESSOR armv7l)
endif()
if(NOT DEFINED CMAKE_C_FLAGS_DEBUG)
  set(CMAKE_C_FLAGS_DEBUG "" CACHE STRING "Debug CFLAGS")
endif()
if(NOT DEFINED CMAKE_C_FLAGS_RELEASE)
  set(CMAKE_C_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "Release CFLAGS")
endif()
if(NOT DEFINED CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Buildroot build configuration")
endif()
if(NOT DEFINED CMAKE_C_FLAGS)
  set(CMAKE_C_FLAGS "-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -Os -g0" CACHE STRING "Buildroot CFLAGS")
endif()
if(NOT DEFINED CMAKE_EXE_LINKER_FLAGS)
  set(CMAKE_EXE_LINKER_FLAGS "-static" CACHE STRING "Buildroot LDFLAGS for executables")
endif()
if(NOT DEFINED CMAKE_SHARED_LINKER_FLAGS)
  set(CMAKE_SHARED_LINKER_FLAGS "-static" CACHE STRING "Buildroot LDFLAGS for shared libraries")
endif()
if(NOT DEFINED CMAKE_MODULE_LINKER_FLAGS)
  set(CMAKE_MODULE_LINKER_FLAGS "-static" CACHE STRING "Buildroot LDFLAGS for module libraries")
endif()
if(NOT DEFINED CMAKE_INSTALL_SO_NO_EXE)
  set(CMAKE_INSTALL_SO_NO_EXE 0)
endif()
if(NOT DEFINED CMAKE_SYSROOT)
  set(CMAKE_SYSROOT "$arm_sysroot")
endif()
if(NOT DEFINED CMAKE_FIND_ROOT_PATH)
  set(CMAKE_FIND_ROOT_PATH "$arm_sysroot")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
if(NOT DEFINED CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
endif()
if(NOT DEFINED CMAKE_CXX_FLAGS_DEBUG)
  set(CMAKE_CXX_FLAGS_DEBUG "" CACHE STRING "Debug CXXFLAGS")
endif()
if(NOT DEFINED CMAKE_CXX_FLAGS_RELEASE)
  set(CMAKE_CXX_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "Release CXXFLAGS")
endif()
if(NOT DEFINED CMAKE_CXX_FLAGS)
  set(CMAKE_CXX_FLAGS "-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -Os -g0" CACHE STRING "Buildroot CXXFLAGS")
endif()
if(NOT DEFINED CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
endif()
EOF
mkdir -p "$buildroot/build"
# The configure step of a target package ($(2)_CONFIGURE_CMDS); the
# package needs no <PKG>_CONF_OPTS: Buildroot's BUILD_TESTING=OFF and
# BUILD_EXAMPLES=OFF leave the suite and the examples out.
(cd "$buildroot/build" && rm -f CMakeCache.txt &&
  cmake "$source_dir" \
    -DCMAKE_TOOLCHAIN_FILE="$buildroot/host/share/buildroot/toolchainfile.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="/usr" \
    -DCMAKE_COLOR_MAKEFILE=OFF \
    -DBUILD_DOC=OFF -DBUILD_DOCS=OFF -DBUILD_EXAMPLE=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TEST=OFF -DBUILD_TESTS=OFF -DBUILD_TESTING=OFF \
    -DBUILD_SHARED_LIBS=OFF \
    >"$buildroot/configure.log" 2>&1) || { cat "$buildroot/configure.log"; fail "Buildroot's configure step"; }
for option in TESTS EXAMPLES; do
  grep -q "^TINYPCAPNG_BUILD_$option:BOOL=OFF" "$buildroot/build/CMakeCache.txt" ||
    fail "Buildroot's BUILD_TESTING=OFF and BUILD_EXAMPLES=OFF do not leave TINYPCAPNG_BUILD_$option off"
done
# $(2)_BUILD_CMDS: $(MAKE) -C the build directory.
make -j "$jobs" -C "$buildroot/build" >"$buildroot/build.log" 2>&1 || { cat "$buildroot/build.log"; fail "Buildroot's build step"; }
check_warnings "$buildroot/build.log" "the Buildroot build"
# $(2)_INSTALL_STAGING_OPTS and $(2)_INSTALL_TARGET_OPTS.
make -C "$buildroot/build" DESTDIR="$buildroot/staging" install/fast >/dev/null
make -C "$buildroot/build" DESTDIR="$buildroot/target" install/fast >/dev/null
[ -f "$buildroot/staging/usr/lib/libtinypcapng.a" ] || fail "Buildroot: no libtinypcapng.a in staging"
! find "$buildroot/staging" "$buildroot/target" -name '*.so*' | grep -q . || fail "Buildroot: a shared library installed"
[ -f "$buildroot/staging/usr/lib/cmake/tinypcapng/tinypcapng-config.cmake" ] &&
  [ -f "$buildroot/staging/usr/lib/pkgconfig/tinypcapng.pc" ] || fail "Buildroot: no CMake or pkg-config file in staging"
arm-linux-gnueabihf-readelf -h "$buildroot/target/usr/bin/tinypcapng-print" | grep -q 'Machine: *ARM' ||
  fail "Buildroot: tinypcapng-print is not an ARM program"
check_programs "$buildroot/target" qemu-arm buildroot-arm

echo "== OpenWrt: big-endian MIPS, static-only"
# Build/Configure/Default of include/cmake.mk: TARGET_CFLAGS (-Os -pipe and
# the 24Kc's options, less OpenWrt's own -fhonour-copts and soft float,
# which Debian's compiler and C library do not have) and TARGET_CPPFLAGS in
# the environment, TARGET_LDFLAGS (-znow -zrelro, and -static for a static
# package) on the command line and in LDFLAGS, its BUILD_TESTING=OFF (which
# leaves the suite out); the package's CMAKE_OPTIONS last. The staging
# directory is Debian's MIPS sysroot.
openwrt=$work/openwrt
mips_sysroot=/usr/mips-linux-gnu
target_cflags="-Os -pipe -mno-branch-likely -mips32r2 -mtune=24kc -fno-caller-saves -fno-plt"
target_cppflags="-I$mips_sysroot/include"
target_ldflags="-L$mips_sysroot/lib -znow -zrelro -static"
mkdir -p "$openwrt/build" "$openwrt/ipkg-install"
(cd "$openwrt/build" &&
  CFLAGS="$target_cflags $target_cppflags" \
  CXXFLAGS="$target_cflags $target_cppflags" \
  LDFLAGS="$target_ldflags" \
  cmake \
    --no-warn-unused-cli \
    -DCMAKE_SYSTEM_NAME=Linux \
    -DCMAKE_SYSTEM_VERSION=1 \
    -DCMAKE_SYSTEM_PROCESSOR=mips \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELEASE="-DNDEBUG" \
    -DCMAKE_C_COMPILER_LAUNCHER="" \
    -DCMAKE_C_COMPILER="$(command -v mips-linux-gnu-gcc)" \
    -DCMAKE_CXX_COMPILER_LAUNCHER="" \
    -DCMAKE_CXX_COMPILER="$(command -v mips-linux-gnu-g++)" \
    -DCMAKE_ASM_COMPILER_LAUNCHER="" \
    -DCMAKE_ASM_COMPILER="$(command -v mips-linux-gnu-gcc)" \
    -DCMAKE_EXE_LINKER_FLAGS:STRING="$target_ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS:STRING="$target_ldflags -Wl,-Bsymbolic-functions" \
    -DCMAKE_SHARED_LINKER_FLAGS:STRING="$target_ldflags -Wl,-Bsymbolic-functions" \
    -DCMAKE_AR="$(command -v mips-linux-gnu-gcc-ar)" \
    -DCMAKE_NM="$(command -v mips-linux-gnu-gcc-nm)" \
    -DCMAKE_RANLIB="$(command -v mips-linux-gnu-gcc-ranlib)" \
    -DCMAKE_FIND_ROOT_PATH="$mips_sysroot" \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_STRIP=: \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DDL_LIBRARY="$mips_sysroot" \
    -DCMAKE_PREFIX_PATH="$mips_sysroot" \
    -DCMAKE_SKIP_RPATH=TRUE \
    -DCMAKE_EXPORT_PACKAGE_REGISTRY=FALSE \
    -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=TRUE \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=FALSE \
    -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=TRUE \
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=FALSE \
    -DCMAKE_FIND_PACKAGE_NO_SYSTEM_PACKAGE_REGISTRY=TRUE \
    -DBUILD_TESTING=OFF \
    -DCMAKE_GENERATOR="Ninja" \
    -DBUILD_SHARED_LIBS=OFF -DTINYPCAPNG_BUILD_EXAMPLES=OFF \
    "$source_dir" >"$openwrt/configure.log" 2>&1) || { cat "$openwrt/configure.log"; fail "OpenWrt's configure step"; }
grep -q "^TINYPCAPNG_BUILD_TESTS:BOOL=OFF" "$openwrt/build/CMakeCache.txt" ||
  fail "OpenWrt's BUILD_TESTING=OFF does not leave TINYPCAPNG_BUILD_TESTS off"
# Build/Compile/Default and Build/Install/Default with Ninja.
ninja -j "$jobs" -C "$openwrt/build" >"$openwrt/build.log" 2>&1 || { cat "$openwrt/build.log"; fail "OpenWrt's build step"; }
check_warnings "$openwrt/build.log" "the OpenWrt build"
DESTDIR="$openwrt/ipkg-install" ninja -C "$openwrt/build" install >/dev/null
[ -f "$openwrt/ipkg-install/usr/lib/libtinypcapng.a" ] || fail "OpenWrt: no libtinypcapng.a installed"
! find "$openwrt/ipkg-install" -name '*.so*' | grep -q . || fail "OpenWrt: a shared library installed"
mips-linux-gnu-readelf -h "$openwrt/ipkg-install/usr/bin/tinypcapng-print" | grep -q 'Machine: *MIPS' ||
  fail "OpenWrt: tinypcapng-print is not a MIPS program"
mips-linux-gnu-readelf -h "$openwrt/ipkg-install/usr/bin/tinypcapng-print" | grep -q "big endian" ||
  fail "OpenWrt: tinypcapng-print is not big-endian"
check_programs "$openwrt/ipkg-install" qemu-mips openwrt-mips

echo "== recording under qemu-arm"
if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" = true ] && fail "recording in a network namespace needs root"
  echo "skipped: recording in a network namespace needs root"
  exit 0
fi
# Two namespaces of this stage's own joined by a veth pair; the ARM recorder
# records one end until it has 10 packets (at most 20 s) while a bounded
# sender (20 pings, 0.1 s apart) crosses the link from the other.
namespace=tinypcapng-integrators-$$
peer=$namespace-peer
namespaces="$namespace $peer"
ip netns add "$namespace"
ip netns add "$peer"
# No IPv6 on the link, so that it carries no neighbour discovery of its own.
for ns in $namespaces; do
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
done
ip -n "$namespace" link add tpi0 type veth peer name tpi1 netns "$peer"
ip -n "$namespace" addr add 192.0.2.1/24 dev tpi0
ip -n "$namespace" link set tpi0 up
ip -n "$peer" addr add 192.0.2.2/24 dev tpi1
ip -n "$peer" link set tpi1 up
ip netns exec "$namespace" qemu-arm "$buildroot/target/usr/bin/tinypcapng-capture" -q -i tpi0 -c 10 -a duration:20 \
  -w "$work/recorded.pcapng" 2>"$work/capture.err" &
recorder=$!
sleep 2
ip netns exec "$peer" ping -q -c 20 -i 0.1 -W 1 192.0.2.1 >/dev/null 2>&1 || true
wait "$recorder" || fail "the ARM recorder failed: $(cat "$work/capture.err")"
"$work/host/programs/tinypcapng-print" "$work/recorded.pcapng" >"$work/host-recorded.txt"
[ "$(grep -c . "$work/host-recorded.txt")" -eq 10 ] && grep -q 'ICMP echo request' "$work/host-recorded.txt" ||
  fail "the ARM recorder did not write 10 packets of the pings: $(cat "$work/host-recorded.txt" "$work/capture.err")"
qemu-arm "$buildroot/target/usr/bin/tinypcapng-print" "$work/recorded.pcapng" >"$work/arm-recorded.txt"
cmp -s "$work/host-recorded.txt" "$work/arm-recorded.txt" ||
  fail "the ARM printer prints the recording otherwise than the host's"
echo "the ARM recorder recorded 10 packets of the veth link under qemu-arm; both printers agree"
echo "integrator builds passed"
