#!/bin/bash
# SPDX-License-Identifier: BSD-2-Clause
# Checks that each program given needs nothing at run time but the C library
# and libtinypcapng: no libstdc++ or libgcc_s (a router often has neither),
# and no symbol of the C++ run-time library, versioned (GLIBCXX_, CXXABI_)
# or mangled, left for another library to provide; and that each entry of
# its run path (RUNPATH or RPATH) names a directory for certain: absolute or
# $ORIGIN-relative, never empty or relative, which the loader reads from the
# current directory (the recorder runs as root and loads libpcap).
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
  run_path=$(sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p' <<<"$dynamic_section")
  if [ -n "$run_path" ]; then
    # Each entry, an empty one too (a leading, doubled or trailing colon).
    while IFS= read -r entry; do
      case "$entry" in
        /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        *) echo "$program: run path \"$run_path\" has an entry read from the current directory: \"$entry\""; status=1 ;;
      esac
    done < <(tr ':' '\n' <<<"$run_path")
  fi
  cxx=$(awk '$1 == "U" && ($2 ~ /@(GLIBCXX|CXXABI)_/ || $2 ~ /^_Z/) { print $2 }' <<<"$undefined")
  if [ -n "$cxx" ]; then
    echo "$program: needs symbols of the C++ run-time library: $(paste -sd ' ' <<<"$cxx")"
    status=1
  fi
  echo "$program needs: $(paste -sd ' ' <<<"$needed")"
done
exit $status
