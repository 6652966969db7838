#!/bin/bash
# SPDX-License-Identifier: BSD-2-Clause
# Checks the shared library: its exported symbols are those of the version
# script, its only run-time dependency is the C library, and it has no static
# constructors, no executable stack, and RELRO with load-time binding. Bash,
# for pipefail: a failing nm or readelf must fail the check, not feed it an
# empty list.
set -euo pipefail
lib=$1
map=$2
: "${READELF:=readelf}"
: "${NM:=nm}"

expected=$(sed -n 's/^ *\(pcapng_[a-z_]*\);$/\1/p' "$map" | sort)
exported=$($NM -D --defined-only "$lib" | awk '$2 ~ /^[TDBRW]$/ {print $3}' | sed 's/@.*//' | sort)
if [ "$exported" != "$expected" ]; then
  echo "exported symbols differ from $map:"
  diff -u <(echo "$expected") <(echo "$exported") || true
  exit 1
fi

# Each tool's output taken once: a tool that fails stops the check here.
program_headers=$($READELF -lW "$lib")
dynamic_section=$($READELF -dW "$lib")
# nm finds no symbols in a stripped library and says so with a failure.
symbols=$($NM "$lib" 2>/dev/null || true)

needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic_section")
for dep in $needed; do
  case "$dep" in
    libc.so.* | libc.so) ;; # glibc's, musl's
    *) echo "unexpected run-time dependency: $dep"; exit 1 ;;
  esac
done

if grep -q '_GLOBAL__sub_I' <<<"$symbols"; then
  echo "the library has static constructors"
  exit 1
fi
if grep GNU_STACK <<<"$program_headers" | grep -q RWE; then
  echo "the library asks for an executable stack"
  exit 1
fi
# Hardening that size options must not cost: relocations resolved at load
# time into a segment made read-only afterwards.
if ! grep -q GNU_RELRO <<<"$program_headers"; then
  echo "the library has no read-only-after-relocation segment (-z relro)"
  exit 1
fi
if ! grep -q 'FLAGS.*BIND_NOW' <<<"$dynamic_section"; then
  echo "the library does not bind its symbols at load time (-z now)"
  exit 1
fi
echo "exports: $(echo $exported)"
echo "needs: $(echo $needed)"
