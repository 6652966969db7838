#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Prints the hex dumps shown in docs/file-format.md: blocks of the file the
# demo writes, one block at a time, as xxd shows them. The test
# doc_file_format compares them with the document, so it always shows what
# the library writes today.
#   format-hexdump.sh [DEMO]     (default: build/default/examples/demo)
set -eu
demo=${1:-build/default/examples/demo}
file=$(mktemp)
trap 'rm -f "$file"' EXIT
"$demo" "$file" >/dev/null

# Blocks 1 to 4 (section header, both interfaces, the first packet) and 7
# (the zero-length packet).
offset=0
block=1
size=$(wc -c <"$file")
while [ "$offset" -lt "$size" ]; do
  length=$(od -An -tu4 -j $((offset + 4)) -N4 "$file" | tr -d ' ')
  case $block in 1 | 2 | 3 | 4 | 7) xxd -g 4 -s "$offset" -l "$length" "$file" && echo ;; esac
  offset=$((offset + length))
  block=$((block + 1))
done
