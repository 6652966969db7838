#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Checks the Debian packages CPack built in a build directory:
#   check-debs.sh BUILD_DIR DEBIAN_ARCH
#  - lintian --pedantic on all of them together: any error or warning fails
#    (informational and pedantic tags are printed, and named in
#    docs/packaging.md);
#  - every package carries the machine-readable copyright file and both
#    changelogs, compressed with gzip -9n, and its Multi-Arch field;
#  - the runtime package's symbols file lists exactly the library's
#    exports (dpkg-gensymbols -c4), it has the ldconfig trigger and no
#    maintainer scripts, and its library has no .comment section; nor has
#    the -dev package's static library;
#  - neither the library's package nor the programs' depends on C++'s
#    run-time libraries (libstdc++6, libgcc-s1): they need only libc6 (and
#    the programs libtinypcapng1).
# Needs lintian and dpkg-dev.
set -eu
build=$1
arch=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tinypcapng-debs.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
fail() { echo "FAIL: $*" >&2; exit 1; }

debs=$(ls "$build"/*_"$arch".deb)
[ -n "$debs" ] || fail "no packages for $arch in $build"
for package in libtinypcapng1 libtinypcapng-dev; do
  ls "$build/${package}_"*"_$arch.deb" >/dev/null 2>&1 || fail "no $package package for $arch in $build"
done

echo "-- lintian --pedantic ($arch)"
# shellcheck disable=SC2086
lintian --pedantic --display-info --show-overrides --fail-on error,warning $debs 2>&1 |
  grep -v '^running with root privileges' | tee "$work/lintian" || true
# The exit status of the pipeline is tee's; read lintian's verdict from the tags.
if grep -q '^[EW]: ' "$work/lintian"; then
  fail "lintian reports errors or warnings"
fi

for deb in $debs; do
  package=$(dpkg-deb -f "$deb" Package)
  root=$work/$package
  dpkg-deb -R "$deb" "$root"
  doc=$root/usr/share/doc/$package
  head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package: no machine-readable copyright file"
  grep -qx 'License: BSD-2-Clause' "$doc/copyright" || fail "$package: the copyright file names no BSD-2-Clause licence"
  for changelog in changelog.gz changelog.Debian.gz; do
    [ -f "$doc/$changelog" ] || fail "$package: no $changelog"
    gzip -dc "$doc/$changelog" | gzip -9n | cmp -s - "$doc/$changelog" ||
      fail "$package: $changelog is not compressed with gzip -9n"
  done
  case $package in
    libtinypcapng1|libtinypcapng-dev) multi_arch=same ;;
    *) multi_arch=foreign ;;
  esac
  [ "$(dpkg-deb -f "$deb" Multi-Arch)" = "$multi_arch" ] || fail "$package: Multi-Arch is not $multi_arch"
  for script in preinst postinst prerm postrm; do
    [ ! -e "$root/DEBIAN/$script" ] || fail "$package has a $script script"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  case $package in
    libtinypcapng1|tinypcapng-tools)
      case $depends in
        *libstdc++*|*libgcc-s*) fail "$package depends on a C++ run-time library: $depends" ;;
      esac ;;
  esac
  echo "$package: $(wc -c <"$deb") bytes, Multi-Arch: $multi_arch, Depends: $depends"
done

runtime=$work/libtinypcapng1
grep -qx 'activate-noawait ldconfig' "$runtime/DEBIAN/triggers" || fail "libtinypcapng1 has no ldconfig trigger"
library=$(find "$runtime/usr/lib" -name 'libtinypcapng.so.1.*' -type f)
readelf -SW "$library" | grep -q ' \.comment ' && fail "the packaged library has a .comment section"
readelf -nW "$library" | grep -q 'Build ID' || fail "the packaged library has no build ID"
archive=$(find "$work/libtinypcapng-dev/usr/lib" -name 'libtinypcapng.a' -type f)
[ -n "$archive" ] || fail "libtinypcapng-dev has no static library"
readelf -SW "$archive" | grep -q ' \.comment ' && fail "the packaged static library has .comment sections"
echo "-- symbols file against the library's exports"
version=$(sed -n 's/^Version: //p' "$runtime/DEBIAN/control")
(cd "$work" && dpkg-gensymbols -a"$arch" -plibtinypcapng1 -P"$runtime" -v"$version" \
   -I"$runtime/DEBIAN/symbols" -e"$library" -c4 -O/dev/null) || fail "the symbols file differs from the library's exports"
echo "$(grep -c '@Base' "$runtime/DEBIAN/symbols") symbols, as exported"
echo "packages checked"
