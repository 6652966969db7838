#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The layer rule: src/format and src/stdio depend on nothing of the library
# but themselves (the C and C++ standard headers and the C library's own);
# src/writer and src/reader each include only src/format, src/stdio, their
# own layer and the public header tinypcapng.h, never each other. The
# programs (programs/, next to SRC_DIR) include of the library only the
# public headers and the format header, src/format/pcapng_format.h.
#
#   tests/check_layers.sh SRC_DIR     fails, naming file and line, on any
#                                     #include that breaks the rule
#   tests/check_layers.sh --self-test SRC_DIR
#                                     plants each kind of forbidden include in
#                                     a scratch copy of SRC_DIR and fails
#                                     unless the check refuses every one and
#                                     passes the untouched copy (and
#                                     likewise for programs/)
#
# An include is placed by what it names, in either form ("..." or <...>):
# format/..., stdio/..., writer/..., reader/..., or the public headers; a
# quoted name that exists next to the including file belongs to that file's
# layer. A directory under src/ that is none of the four layers fails too, so
# a new layer is given its rule here before it is used.
set -eu

check() {
  root=$1
  status=0
  for dir in "$root"/*/; do
    layer=$(basename "$dir")
    case "$layer" in
      format) allowed="format" ;;
      stdio) allowed="stdio" ;;
      writer) allowed="format stdio writer public" ;;
      reader) allowed="format stdio reader public" ;;
      *) echo "$dir: not a layer of the library (format, stdio, writer, reader)" >&2; status=1; continue ;;
    esac
    for source in $(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort); do
      awk -v layer="$layer" -v allowed=" $allowed " -v here="$(dirname "$source")" '
        function exists(path,   line) {
          if ((getline line < path) >= 0) { close(path); return 1 }
          return 0
        }
        match($0, /^[ \t]*#[ \t]*include[ \t]*[<"][^>"]+[>"]/) {
          directive = substr($0, RSTART, RLENGTH)
          quoted = index(directive, "\"") > 0
          name = directive; sub(/^[^<"]*[<"]/, "", name); sub(/[>"]$/, "", name)
          target = ""
          if (quoted && name !~ /\// && exists(here "/" name)) target = layer
          else if (name ~ /^(\.\.\/)*format\//) target = "format"
          else if (name ~ /^(\.\.\/)*stdio\//) target = "stdio"
          else if (name ~ /^(\.\.\/)*writer\//) target = "writer"
          else if (name ~ /^(\.\.\/)*reader\//) target = "reader"
          else if (name ~ /(^|\/)tinypcapng\.h$/) target = "public"
          else if (name ~ /(^|\/)tinypcapng\.hpp$/) target = "the C++ layer"
          else if (name ~ /^\.\.\//) target = "outside its layer"
          if (target != "" && index(allowed, " " target " ") == 0) {
            printf "%s:%d: %s includes %s (%s): src/%s may include only %s\n",
                   FILENAME, FNR, layer, name, target, layer, allowed > "/dev/stderr"
            bad = 1
          }
        }
        END { exit bad }' "$source" || status=1
    done
  done
  return $status
}

# The programs below DIR: an #include naming anything of src/ but the
# format header fails.
check_programs() {
  dir=$1
  [ -d "$dir" ] || return 0
  status=0
  for source in $(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort); do
    awk '
      match($0, /^[ \t]*#[ \t]*include[ \t]*[<"][^>"]+[>"]/) {
        directive = substr($0, RSTART, RLENGTH)
        name = directive; sub(/^[^<"]*[<"]/, "", name); sub(/[>"]$/, "", name)
        if (name ~ /(^|\/)src\// || name ~ /^(format|stdio|writer|reader)\//) {
          if (name !~ /^((\.\.\/)*src\/)?format\/pcapng_format\.h$/) {
            printf "%s:%d: a program includes %s: programs may include of the library only tinypcapng.h, tinypcapng.hpp and src/format/pcapng_format.h\n",
                   FILENAME, FNR, name > "/dev/stderr"
            bad = 1
          }
        }
      }
      END { exit bad }' "$source" || status=1
  done
  return $status
}

self_test() {
  src=$1
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  cp -R "$src" "$scratch/clean"
  check "$scratch/clean" || { echo "self-test: the untouched tree fails the check" >&2; exit 1; }
  if [ -d "$src/../programs" ]; then
    cp -R "$src/../programs" "$scratch/programs"
    check_programs "$scratch/programs" || { echo "self-test: the untouched programs fail the check" >&2; exit 1; }
    for include in '#include "../../src/reader/interface_table.h"' '#include "format/block_layout.h"' \
                   '#include <stdio/stream_access.h>' '#include "../../src/format/byte_order.h"'; do
      cp "$scratch/programs/print/any_capture.c" "$scratch/saved.c"
      printf '%s\n' "$include" >> "$scratch/programs/print/any_capture.c"
      if check_programs "$scratch/programs" 2>"$scratch/err"; then
        echo "self-test: programs/print/any_capture.c including $include passed the check" >&2
        exit 1
      fi
      grep -q "any_capture.c:[0-9]*: a program includes" "$scratch/err" || {
        echo "self-test: the refusal of $include in a program does not name the line:" >&2
        cat "$scratch/err" >&2
        exit 1
      }
      cp "$scratch/saved.c" "$scratch/programs/print/any_capture.c"
    done
  fi
  # Each case: layer, file, the line appended to it.
  while read -r case_layer case_file include; do
    tree=$scratch/case
    rm -rf "$tree"
    cp -R "$src" "$tree"
    mkdir -p "$tree/$case_layer"
    printf '%s\n' "$include" >> "$tree/$case_layer/$case_file"
    if check "$tree" 2>"$scratch/err"; then
      echo "self-test: src/$case_layer/$case_file including $include passed the check" >&2
      exit 1
    fi
    grep -q "$case_file:[0-9]*: $case_layer includes" "$scratch/err" || {
      echo "self-test: the refusal of $include in src/$case_layer/$case_file does not name the line:" >&2
      cat "$scratch/err" >&2
      exit 1
    }
  done <<'EOF'
writer block_writers.cpp #include "reader/interface_table.h"
writer file_handle.h #include <reader/option_walker.h>
writer file_handle.cpp #include "../reader/interface_table.h"
reader block_reader.cpp #include "writer/file_handle.h"
reader option_walker.h  #  include "writer/file_handle.h" // indented
format byte_order.h #include "tinypcapng.h"
format block_layout.h #include <writer/file_handle.h>
format block_layout.h #include "../reader/interface_table.h"
writer block_writers.cpp #include "tinypcapng.hpp"
stdio stream_access.h #include "format/byte_order.h"
stdio stream_access.h #include "writer/file_handle.h"
stdio stream_access.h #include <reader/interface_table.h>
stdio stream_access.h #include "tinypcapng.h"
format block_layout.h #include "stdio/stream_access.h"
EOF
  echo "self-test: every forbidden include refused, the untouched tree accepted"
}

if [ "${1:-}" = --self-test ]; then
  self_test "$2"
else
  status=0
  check "$1" || status=1
  check_programs "$(dirname "$1")/programs" || status=1
  exit $status
fi
