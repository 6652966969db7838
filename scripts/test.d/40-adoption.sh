#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Installing and packaging, as a user of the library meets them:
#  1. cmake --install into a temporary prefix, which then moves (the CMake
#     and pkg-config files are relocatable, but for the pkg-config file
#     installed into /usr, which names it plainly); a consumer project built out of
#     tree finds it through find_package and through pkg-config, shared and
#     static, and its programs run against that copy of the library, the
#     statically linked ones needing nothing but the C library;
#     the manual pages are linted, and found and rendered by man there
#     (section 3, and section 1 with the installed programs);
#  2. CPack's Debian packages: lintian --pedantic, the symbols file against
#     the library, the same bytes from a second build directory, then
#     installed with dpkg -i; the consumer built again against the system's
#     copy and run; the packages purged;
#  3. the ABI against its baseline (scripts/check-abi.sh).
# Installing the packages needs root; elsewhere than CI it is skipped without.
# The library built as a consumer's subdirectory is checked in
# 15-build-matrix.sh.
set -eu
cd "$(dirname "$0")/../.."
# file and dpkg-dev: CPack finds the shared objects with file and their
# dependencies with dpkg-shlibdeps. lintian, mandoc and man-db, abigail-tools:
# the packages', manual pages' and ABI checks.
./scripts/install-deps.sh build pkg-config dpkg-dev file lintian mandoc man-db abigail-tools
jobs=${TINYPCAPNG_JOBS:-$(nproc 2>/dev/null || echo 2)}
source_dir=$(pwd)
build=$source_dir/build/package
work=$(mktemp -d "${TMPDIR:-/tmp}/tinypcapng-adoption.XXXXXX")
packages=""
installed=""
cleanup() {
  if [ -n "$installed" ]; then dpkg --purge $installed >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() { echo "FAIL: $*" >&2; exit 1; }

# Fails unless program $1 loads no shared library but the C library.
needs_only_libc() {
  needed=$(readelf -dW "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  [ "$needed" = "libc.so.6 " ] || fail "$1 needs $needed"
}

# Builds and runs the consumers against the library that find_package (with
# $prefix_path, if set) and pkg-config find; $1 names the run, $2 is the
# directory the programs must load libtinypcapng.so.1 from, or whose
# libtinypcapng.a they link.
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
  for program in consumer_c_static consumer_c_static_no_as_needed; do
    "$work/$name-cmake/$program" "$work/$name-cmake-$program.pcapng"
    needs_only_libc "$work/$name-cmake/$program"
  done

  echo "-- consumer through pkg-config ($name): $(pkg-config --cflags --libs tinypcapng)"
  [ "$(pkg-config --modversion tinypcapng)" = "$version" ] || fail "pkg-config gives version $(pkg-config --modversion tinypcapng)"
  # Installed into /usr, the file names the prefix plainly, as the system's
  # own do, and pkg-config leaves out the system's directories.
  if [ "$name" = system ]; then
    flags=$(pkg-config --cflags --libs tinypcapng | sed 's/ *$//')
    [ "$flags" = "-ltinypcapng" ] || fail "pkg-config prints '$flags' for the copy in /usr, not -ltinypcapng alone"
  fi
  [ "$(readlink -f "$(pkg-config --variable=libdir tinypcapng)")" = "$(readlink -f "$libdir")" ] ||
    fail "pkg-config's libdir $(pkg-config --variable=libdir tinypcapng) is not $libdir"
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
  echo "-- consumer through pkg-config --static ($name): $(pkg-config --static --libs tinypcapng)"
  # The archive for the library, the C library shared; then all of it static.
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror -o "$work/$name-pc/consumer_c_static" tests/consumer/consumer.c \
    $(pkg-config --cflags tinypcapng) -Wl,-Bstatic $(pkg-config --static --libs tinypcapng) -Wl,-Bdynamic
  "$work/$name-pc/consumer_c_static" "$work/$name-pc-consumer_c_static.pcapng"
  needs_only_libc "$work/$name-pc/consumer_c_static"
  # shellcheck disable=SC2046
  cc -std=c99 -static -o "$work/$name-pc/consumer_c_all_static" tests/consumer/consumer.c \
    $(pkg-config --static --cflags --libs tinypcapng)
  "$work/$name-pc/consumer_c_all_static" "$work/$name-pc-consumer_c_all_static.pcapng"
  ! readelf -dW "$work/$name-pc/consumer_c_all_static" | grep -q NEEDED || fail "consumer_c_all_static is not static"
}

echo "== package build"
# One time stamp for both package builds (the reproducibility check below).
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
# Debian's preprocessor flags, as a Debian build passes them (fortified C
# library calls in the programs).
cppflags=$(dpkg-buildflags --get CPPFLAGS)
package_build() {
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_FLAGS="$cppflags" -DCMAKE_CXX_FLAGS="$cppflags" \
    -DTINYPCAPNG_BUILD_TESTS=OFF -DTINYPCAPNG_BUILD_EXAMPLES=ON >/dev/null
  cmake --build "$1" -j "$jobs" >/dev/null
}
package_build "$build"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
multiarch=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")

echo "== install into a temporary prefix, then moved"
# Installing only copies: every file it installs was made by the build, so a
# read-only build tree installs too. (Root writes anyway, so instead of
# making the tree read-only this checks that nothing in it changes, but for
# CMake's own list of the installed files.)
installed_at=$work/installed
prefix=$work/prefix
touch "$work/before-install"
cmake --install "$build" --prefix "$installed_at" >/dev/null
written=$(find "$build" -mindepth 1 -newer "$work/before-install" ! -name 'install_manifest*.txt')
[ -z "$written" ] || fail "installing wrote into the build tree: $written"
mv "$installed_at" "$prefix"
libdir=$prefix/$multiarch
[ -f "$libdir/libtinypcapng.a" ] || fail "libtinypcapng.a is not installed"
# The archive's objects, like the shared library, show only the nine
# functions (the rest is hidden from a program or library that links them)
# and run nothing at load time.
archive_symbols=$(readelf -sW "$libdir/libtinypcapng.a")
visible=$(echo "$archive_symbols" | awk '$5 == "GLOBAL" && $6 == "DEFAULT" && $7 != "UND" { print $8 }' | sort | tr '\n' ' ')
nine=$(sed -n 's/^ *\(pcapng_[a-z_]*\);$/\1/p' cmake/exports.map | sort | tr '\n' ' ')
[ "$visible" = "$nine" ] || fail "libtinypcapng.a makes visible: $visible"
! echo "$archive_symbols" | grep -q '_GLOBAL__sub_I' || fail "libtinypcapng.a has static constructors"
soname=$(readelf -d "$libdir/libtinypcapng.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libtinypcapng.so.1 ] || fail "SONAME is '$soname'"
[ "$(readlink "$libdir/libtinypcapng.so")" = libtinypcapng.so.1 ] || fail "libtinypcapng.so is not a link to the SONAME"
real=$(readlink "$libdir/libtinypcapng.so.1")
[ -f "$libdir/$real" ] && [ ! -L "$libdir/$real" ] || fail "libtinypcapng.so.1 does not name the library file"
tests/check_library_abi.sh "$libdir/$real" cmake/exports.map
for header in tinypcapng.h tinypcapng.hpp; do
  cmp -s "include/$header" "$prefix/include/$header" || fail "$header is not installed"
done
echo "== each component installs its own files"
# cmake --install --component into an empty prefix: exactly the component's
# files (none of what only the Debian packages carry, share/doc/<package>
# and lintian overrides: CPack adds those), and the three together are the
# plain install.
list_tree() { (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort); }
man3=$(for name in tinypcapng $(sed -n 's/^ *\(pcapng_[a-z_]*\);$/\1/p' cmake/exports.map); do
  echo "share/man/man3/$name.3.gz"; done)
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
expected_runtime="$multiarch/libtinypcapng.so.1
$multiarch/libtinypcapng.so.1.0.0"
expected_devel="include/tinypcapng.h
include/tinypcapng.hpp
$multiarch/cmake/tinypcapng/tinypcapng-config-version.cmake
$multiarch/cmake/tinypcapng/tinypcapng-config.cmake
$multiarch/cmake/tinypcapng/tinypcapng-targets-$build_type.cmake
$multiarch/cmake/tinypcapng/tinypcapng-targets.cmake
$multiarch/libtinypcapng.a
$multiarch/libtinypcapng.so
$multiarch/pkgconfig/tinypcapng.pc
$man3"
expected_tools="bin/tinypcapng-capture
bin/tinypcapng-print
share/man/man1/tinypcapng-capture.1.gz
share/man/man1/tinypcapng-print.1.gz"
for component in runtime devel tools; do
  cmake --install "$build" --component "$component" --prefix "$work/component-$component" >/dev/null
  eval "expected=\$expected_$component"
  got=$(list_tree "$work/component-$component")
  [ "$got" = "$(echo "$expected" | LC_ALL=C sort)" ] || fail "cmake --install --component $component installs:
$got"
done
all_components=$(for component in runtime devel tools; do list_tree "$work/component-$component"; done | LC_ALL=C sort)
[ "$all_components" = "$(list_tree "$prefix")" ] || fail "the components together are not the plain install"
echo "runtime, devel and tools install $(echo "$all_components" | wc -l) files between them, each its own"
echo "== manual pages"
lint=$(mandoc -T lint -W all docs/man/*.[1-9] 2>&1; for page in docs/man/*.[1-9]; do groff -ww -z -man "$page" 2>&1; done)
[ -z "$lint" ] || fail "the manual pages have lint findings:
$lint"
functions=$(sed -n 's/^ *\(pcapng_[a-z_]*\);$/\1/p' cmake/exports.map)
for name in tinypcapng $functions; do
  page=$(LC_ALL=C.UTF-8 MANPATH=$prefix/share/man man -w 3 "$name") || fail "man 3 $name finds no page in $prefix"
  # man names a link's target: the page of the function's family.
  [ "$(readlink -f "$page")" = "$(readlink -f "$prefix/share/man/man3/$name.3.gz")" ] ||
    fail "man 3 $name finds $page"
  rendered=$(LC_ALL=C.UTF-8 MANPATH=$prefix/share/man MANWIDTH=80 man 3 "$name" 2>"$work/man.err" | grep -c . || true)
  [ ! -s "$work/man.err" ] && [ "$rendered" -gt 20 ] || fail "man 3 $name: $(cat "$work/man.err")"
  # What mandb would index for apropos: every name in the page's NAME line.
  lexgrog "$(readlink -f "$page")" | grep -q "\b$name\b" || fail "the page of $name does not name it for apropos"
done
echo "man 3 finds and renders tinypcapng and the $(echo $functions | wc -w) functions"
# The programs, with their section 1 pages; the installed printer reads what
# the installed library wrote.
for program in tinypcapng-capture tinypcapng-print; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed in $prefix/bin"
  page=$(LC_ALL=C.UTF-8 MANPATH=$prefix/share/man man -w 1 "$program") || fail "man 1 $program finds no page"
  rendered=$(LC_ALL=C.UTF-8 MANPATH=$prefix/share/man MANWIDTH=80 man 1 "$program" 2>"$work/man.err" | grep -c . || true)
  [ ! -s "$work/man.err" ] && [ "$rendered" -gt 20 ] || fail "man 1 $program: $(cat "$work/man.err")"
done
"$build/examples/demo" "$work/demo.pcapng" >/dev/null
[ "$(LD_LIBRARY_PATH=$libdir "$prefix/bin/tinypcapng-print" "$work/demo.pcapng" | wc -l)" -eq 5 ] ||
  fail "the installed tinypcapng-print does not print the demo's five packets"
# The overview page's example, built against the installed copy and run.
mkdir -p "$work/man-example"
sed -n '/^\.EX$/,/^\.EE$/p' docs/man/tinypcapng.3 | sed '1d;$d; s/\\-/-/g; s/\\e/\\/g' >"$work/man-example/example.c"
cc -std=c99 -Wall -Wextra -Werror -I"$prefix/include" -o "$work/man-example/example" \
  "$work/man-example/example.c" -L"$libdir" -ltinypcapng
(cd "$work/man-example" && LD_LIBRARY_PATH=$libdir ./example) | grep -qx 'eth0: 60 bytes' ||
  fail "the example of tinypcapng(3) does not print 'eth0: 60 bytes'"

prefix_path=$prefix
export PKG_CONFIG_PATH="$libdir/pkgconfig"
check_consumers prefix "$libdir"
prefix_path=""
unset PKG_CONFIG_PATH

echo "== static-only build (BUILD_SHARED_LIBS=OFF), installed"
# As a static-only distribution builds it: the archive alone, which the
# programs carry; the package config's tinypcapng::tinypcapng and
# pkg-config's -ltinypcapng are then the archive.
static_only=$work/static-only
cmake -S . -B "$static_only" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
  -DTINYPCAPNG_BUILD_TESTS=OFF -DTINYPCAPNG_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$static_only" -j "$jobs" >/dev/null
static_prefix=$work/static-only-prefix
cmake --install "$static_only" --prefix "$static_prefix" >/dev/null
static_libdir=$static_prefix/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$static_only/CMakeCache.txt")
[ -f "$static_libdir/libtinypcapng.a" ] || fail "the static-only build installs no libtinypcapng.a"
shared=$(list_tree "$static_prefix" | grep '\.so' || true)
[ -z "$shared" ] || fail "the static-only build installs $shared"
for program in tinypcapng-capture tinypcapng-print; do
  needs_only_libc "$static_prefix/bin/$program"
done
cmake -S tests/consumer -B "$work/static-only-consumer" -DCMAKE_PREFIX_PATH="$static_prefix" >/dev/null
cmake --build "$work/static-only-consumer" -j "$jobs" >/dev/null
for program in consumer_c consumer_cxx consumer_c_static consumer_c_static_no_as_needed; do
  "$work/static-only-consumer/$program" "$work/static-only-$program.pcapng" >/dev/null
  needs_only_libc "$work/static-only-consumer/$program"
done
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/static-only-consumer/pc_consumer_c" tests/consumer/consumer.c \
  $(PKG_CONFIG_PATH=$static_libdir/pkgconfig pkg-config --cflags --libs tinypcapng)
"$work/static-only-consumer/pc_consumer_c" "$work/static-only-pc.pcapng" >/dev/null
needs_only_libc "$work/static-only-consumer/pc_consumer_c"
echo "static-only: the archive installed alone; programs and consumers need only libc"

echo "== Debian packages"
(cd "$build" && rm -f -- *.deb && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=$(cd "$build" && ls -- *.deb)
packages=$(for deb in $debs; do dpkg-deb -f "$build/$deb" Package; done)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
./scripts/check-debs.sh "$build" "$arch"

echo "== the same packages from a second build directory"
package_build "$work/again"
(cd "$work/again" && cpack -G DEB >"$work/cpack-again.log" 2>&1) || { cat "$work/cpack-again.log"; fail "cpack failed"; }
(cd "$build" && sha256sum -- *.deb) >"$work/sums"
(cd "$work/again" && sha256sum -c --quiet "$work/sums") || fail "two builds give different packages"
[ "$(cd "$work/again" && ls -- *.deb)" = "$debs" ] || fail "two builds give different sets of packages"
cat "$work/sums"

echo "== ABI"
./scripts/check-abi.sh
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
