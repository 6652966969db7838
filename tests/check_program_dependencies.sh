#!/bin/bash
# SPDX-License-Identifier: BSD-2-Clause
# Checks that each program given needs nothing at run time but the C library
# and libtinypcapng: no libstdc++ or libgcc_s (a router often has neither),
# and no symbol of the C++ run-time library, versioned (GLIBCXX_, CXXABI_)
# or mangled, left for another library to provide.
#   check_program_dependencies.sh PROGRAM...
# Bash, for pipefail: a failing readelf or nm must fail the check.
set -euo pipefail
: "${READELF:=readelf}"
: "${NM:=nm}"
status=0
for program in "$@"; do
  dynamic_section=$($READELF -dW "$program")
  undefined=$($NM -D --undefined-only "$program")
  needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic_section")
  for dep in $needed; do
    case "$dep" in
      libtinypcapng.so.1 | libc.so.* | libc.so) ;; # libc: glibc's, musl's
      *) echo "$program: unexpected run-time dependency: $dep"; status=1 ;;
    esac
  done
  cxx=$(awk '$1 == "U" && ($2 ~ /@(GLIBCXX|CXXABI)_/ || $2 ~ /^_Z/) { print $2 }' <<<"$undefined")
  if [ -n "$cxx" ]; then
    echo "$program: needs symbols of the C++ run-time library: $(paste -sd ' ' <<<"$cxx")"
    status=1
  fi
  echo "$program needs: $(paste -sd ' ' <<<"$needed")"
done
exit $status
