#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Checks the shared library: its exported symbols are those of the version
# script, its only run-time dependency is the C library, and it has no static
# constructors, no executable stack, and RELRO with load-time binding.
set -eu
lib=$1
map=$2
: "${READELF:=readelf}"
: "${NM:=nm}"

expected=$(sed -n 's/^ *\(pcapng_[a-z_]*\);$/\1/p' "$map" | sort)
exported=$($NM -D --defined-only "$lib" | awk '$2 ~ /^[TDBRW]$/ {print $3}' | sed 's/@.*//' | sort)
if [ "$exported" != "$expected" ]; then
  echo "exported symbols differ from $map:"
  echo "$exported" | diff -u - "$(printf '%s\n' "$expected" > "${TMPDIR:-/tmp}/expected.$$" && echo "${TMPDIR:-/tmp}/expected.$$")" || true
  rm -f "${TMPDIR:-/tmp}/expected.$$"
  exit 1
fi

needed=$($READELF -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for dep in $needed; do
  case "$dep" in
    libc.so.*) ;;
    *) echo "unexpected run-time dependency: $dep"; exit 1 ;;
  esac
done

if $NM "$lib" 2>/dev/null | grep -q '_GLOBAL__sub_I'; then
  echo "the library has static constructors"
  exit 1
fi
if $READELF -lW "$lib" | grep GNU_STACK | grep -q RWE; then
  echo "the library asks for an executable stack"
  exit 1
fi
# Hardening that size options must not cost: relocations resolved at load
# time into a segment made read-only afterwards.
if ! $READELF -lW "$lib" | grep -q GNU_RELRO; then
  echo "the library has no read-only-after-relocation segment (-z relro)"
  exit 1
fi
if ! $READELF -dW "$lib" | grep -q 'FLAGS.*BIND_NOW'; then
  echo "the library does not bind its symbols at load time (-z now)"
  exit 1
fi
echo "exports: $(echo $exported)"
echo "needs: $(echo $needed)"
