#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Installing and packaging, as a user of the library meets them:
#  1. cmake --install into a temporary prefix; a consumer project built out of
#     tree finds it once through find_package and once through pkg-config,
#     and its programs run against that copy of the library;
#  2. CPack's Debian packages, installed with dpkg -i; the consumer built
#     again against the system's copy and run; the packages purged (dpkg -r
#     alone leaves the runtime package's maintainer scripts registered).
# The second part needs root; elsewhere than CI it is skipped without.
set -eu
cd "$(dirname "$0")/../.."
# file and dpkg-dev: CPack finds the shared objects with file and their
# dependencies with dpkg-shlibdeps.
./scripts/install-deps.sh build pkg-config dpkg-dev file
jobs=$(nproc 2>/dev/null || echo 2)
source_dir=$(pwd)
build=$source_dir/build/package
work=$(mktemp -d "${TMPDIR:-/tmp}/tinypcapng-adoption.XXXXXX")
packages="libtinypcapng-dev libtinypcapng1"
installed=""
cleanup() {
  if [ -n "$installed" ]; then dpkg --purge $installed >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() { echo "FAIL: $*" >&2; exit 1; }

# Builds and runs both consumers against the library that find_package (with
# $prefix_path, if set) and pkg-config find; $1 names the run, $2 is the
# directory the programs must load libtinypcapng.so.1 from.
check_consumers() {
  name=$1 libdir=$2
  expected=$(readlink -f "$libdir/libtinypcapng.so.1")
  echo "-- consumer through find_package ($name)"
  cmake -S tests/consumer -B "$work/$name-cmake" ${prefix_path:+-DCMAKE_PREFIX_PATH="$prefix_path"} >/dev/null
  cmake --build "$work/$name-cmake" -j "$jobs" >/dev/null
  for program in consumer_c consumer_cxx; do
    "$work/$name-cmake/$program" "$work/$name-cmake-$program.pcapng"
    loaded=$(ldd "$work/$name-cmake/$program" | sed -n 's/.*libtinypcapng\.so\.1 => \([^ ]*\).*/\1/p')
    [ -n "$loaded" ] && [ "$(readlink -f "$loaded")" = "$expected" ] ||
      fail "$program loads '$loaded', not $libdir/libtinypcapng.so.1"
  done

  echo "-- consumer through pkg-config ($name): $(pkg-config --cflags --libs tinypcapng)"
  [ "$(pkg-config --modversion tinypcapng)" = "$version" ] || fail "pkg-config gives version $(pkg-config --modversion tinypcapng)"
  [ "$(pkg-config --variable=libdir tinypcapng)" = "$libdir" ] || fail "pkg-config's libdir is not $libdir"
  mkdir -p "$work/$name-pc"
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror -o "$work/$name-pc/consumer_c" tests/consumer/consumer.c \
    $(pkg-config --cflags --libs tinypcapng)
  # shellcheck disable=SC2046
  c++ -std=c++17 -fno-exceptions -fno-rtti -Wall -Wextra -Werror -o "$work/$name-pc/consumer_cxx" \
    tests/consumer/consumer.cpp $(pkg-config --cflags --libs tinypcapng)
  for program in consumer_c consumer_cxx; do
    LD_LIBRARY_PATH=$libdir "$work/$name-pc/$program" "$work/$name-pc-$program.pcapng"
  done
}

echo "== package build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX=/usr \
  -DTINYPCAPNG_BUILD_TESTS=OFF -DTINYPCAPNG_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
multiarch=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

echo "== install into a temporary prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$prefix/$multiarch
soname=$(readelf -d "$libdir/libtinypcapng.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libtinypcapng.so.1 ] || fail "SONAME is '$soname'"
[ "$(readlink "$libdir/libtinypcapng.so")" = libtinypcapng.so.1 ] || fail "libtinypcapng.so is not a link to the SONAME"
real=$(readlink "$libdir/libtinypcapng.so.1")
[ -f "$libdir/$real" ] && [ ! -L "$libdir/$real" ] || fail "libtinypcapng.so.1 does not name the library file"
tests/check_library_abi.sh "$libdir/$real" cmake/exports.map
for header in tinypcapng.h tinypcapng.hpp; do
  cmp -s "include/$header" "$prefix/include/$header" || fail "$header is not installed"
done
prefix_path=$prefix
export PKG_CONFIG_PATH="$libdir/pkgconfig"
check_consumers prefix "$libdir"
prefix_path=""
unset PKG_CONFIG_PATH

echo "== Debian packages"
(cd "$build" && rm -f -- *.deb && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=$(cd "$build" && ls -- *.deb)
for deb in $debs; do
  echo "built $deb: Depends: $(dpkg-deb -f "$build/$deb" Depends)"
done
if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" = true ] && fail "installing the packages needs root"
  echo "skipped: installing the packages needs root"
  exit 0
fi
for package in $packages; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    [ "${CI:-}" = true ] && fail "$package is installed already"
    echo "skipped: $package is installed already; remove it to run the package test"
    exit 0
  fi
done
installed=$packages
# shellcheck disable=SC2086
(cd "$build" && dpkg -i $debs >/dev/null)
system_libdir=/usr/$multiarch
[ -e "$system_libdir/libtinypcapng.so.1" ] || fail "the package did not install $system_libdir/libtinypcapng.so.1"
ldconfig -p | grep -q "libtinypcapng.so.1 " || fail "ldconfig does not know libtinypcapng.so.1"
check_consumers system "$system_libdir"
# shellcheck disable=SC2086
dpkg --purge $packages >/dev/null
installed=""
[ ! -e "$system_libdir/libtinypcapng.so.1" ] || fail "dpkg --purge left $system_libdir/libtinypcapng.so.1 behind"
[ ! -e /usr/include/tinypcapng.h ] || fail "dpkg --purge left /usr/include/tinypcapng.h behind"
for package in $packages; do
  ! dpkg-query -W "$package" >/dev/null 2>&1 || fail "dpkg still knows $package after --purge"
done
echo "adoption checks passed"
